#include "c_sdk/start_up_wait.h"

#include <pthread.h>

#include <atomic>
#include <thread>

#include "startup/startup.h"

namespace voxil::c_sdk {
namespace {

std::atomic<bool> startUpDone{false};
// The thread that runs the start-up; joined when the library is unloaded. Never destroyed.
std::thread* startUpThread = nullptr;

void RunStartUp() noexcept {
  StartUp();
  startUpDone.store(true, std::memory_order_release);
  startUpDone.notify_all();
}

void WaitForStartUpBeforeFork() { WaitForStartUp(); }

// Runs when the library is loaded (or, linked statically, before main): the application's
// loading thread does not pay for the start-up, and the first call waits only for what is
// left of it.
__attribute__((constructor)) void StartUpAtLoad() {
  // A child forked while the start-up runs would have no thread to finish it: fork waits.
  (void)pthread_atfork(&WaitForStartUpBeforeFork, nullptr, nullptr);
  try {
    startUpThread = new std::thread(RunStartUp);
  } catch (...) {
    RunStartUp();  // no thread to be had: start up on the loading thread instead
  }
}

// A process that exits at once must not unwind the globals under a start-up still running,
// nor may the library's code be unmapped under its thread.
__attribute__((destructor)) void WaitForStartUpAtUnload() {
  if (startUpThread != nullptr && startUpThread->joinable()) startUpThread->join();
}

}  // namespace

void WaitForStartUp() noexcept {
  while (!startUpDone.load(std::memory_order_acquire)) {
    startUpDone.wait(false, std::memory_order_acquire);
  }
}

}  // namespace voxil::c_sdk
