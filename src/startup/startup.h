// The library's start-up: builds every component's error values in the fixed component
// order and compiles the patterns. Runs once per process; later calls return at once.
#ifndef VOXIL_STARTUP_STARTUP_H_
#define VOXIL_STARTUP_STARTUP_H_

namespace voxil {

void StartUp();

}  // namespace voxil

#endif  // VOXIL_STARTUP_STARTUP_H_
