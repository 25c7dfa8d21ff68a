// The library starts up when it is loaded, on a thread of its own; every exported function
// first waits here until that start-up has ended (one atomic load once it has).
#ifndef VOXIL_C_SDK_START_UP_WAIT_H_
#define VOXIL_C_SDK_START_UP_WAIT_H_

namespace voxil::c_sdk {

void WaitForStartUp() noexcept;

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_START_UP_WAIT_H_
