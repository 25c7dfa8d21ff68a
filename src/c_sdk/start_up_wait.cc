#include "c_sdk/start_up_wait.h"

#include <atomic>
#include <thread>

#include "startup/startup.h"

namespace voxil::c_sdk {
namespace {

std::atomic<bool> startUpDone{false};

void RunStartUp() noexcept {
  StartUp();
  startUpDone.store(true, std::memory_order_release);
  startUpDone.notify_all();
}

// Runs when the library is loaded (or, linked statically, before main): the application's
// loading thread does not pay for the start-up, and the first call waits only for what is
// left of it.
__attribute__((constructor)) void StartUpAtLoad() {
  try {
    std::thread(RunStartUp).detach();
  } catch (...) {
    RunStartUp();  // no thread to be had: start up on the loading thread instead
  }
}

// A process that exits at once must not unwind the globals under a start-up still running.
__attribute__((destructor)) void WaitForStartUpAtUnload() { WaitForStartUp(); }

}  // namespace

void WaitForStartUp() noexcept {
  while (!startUpDone.load(std::memory_order_acquire)) {
    startUpDone.wait(false, std::memory_order_acquire);
  }
}

}  // namespace voxil::c_sdk
