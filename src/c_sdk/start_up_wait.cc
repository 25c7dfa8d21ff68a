#include "c_sdk/start_up_wait.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "startup/startup.h"

namespace voxil::c_sdk {
namespace {

std::atomic<bool> startUpDone{false};
// The thread that runs the start-up, joined before the first fork or when the library is
// unloaded, whichever comes first. Never destroyed.
std::mutex startUpThreadMu;
std::thread* startUpThread = nullptr;  // guarded by startUpThreadMu

// Returns once the start-up thread has ended, not merely finished the start-up: a child must
// not inherit a thread that is still on its way out, and the library's code must not be
// unmapped under it.
void JoinStartUpThread() noexcept {
  try {
    std::lock_guard lock(startUpThreadMu);
    if (startUpThread != nullptr && startUpThread->joinable()) startUpThread->join();
  } catch (...) {
    WaitForStartUp();  // cannot join: at least the start-up itself is over
  }
}

void RunStartUp() noexcept {
  StartUp();
  startUpDone.store(true, std::memory_order_release);
  startUpDone.notify_all();
}

// Runs when the library is loaded (or, linked statically, before main): the application's
// loading thread does not pay for the start-up, and the first call waits only for what is
// left of it.
__attribute__((constructor)) void StartUpAtLoad() {
  // A child forked while the start-up runs would have no thread to finish it: fork waits.
  (void)pthread_atfork(&JoinStartUpThread, nullptr, nullptr);
  try {
    std::lock_guard lock(startUpThreadMu);
    startUpThread = new std::thread(RunStartUp);
  } catch (...) {
    RunStartUp();  // no thread to be had: start up on the loading thread instead
  }
}

// A process that exits at once must not unwind the globals under a start-up still running.
__attribute__((destructor)) void JoinStartUpThreadAtUnload() { JoinStartUpThread(); }

}  // namespace

void WaitForStartUp() noexcept {
  while (!startUpDone.load(std::memory_order_acquire)) {
    startUpDone.wait(false, std::memory_order_acquire);
  }
}

}  // namespace voxil::c_sdk
