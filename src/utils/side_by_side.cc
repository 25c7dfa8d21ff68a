#include "utils/side_by_side.h"

#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace voxil::utils::side_by_side_internal {
namespace {

// Runs `task`; what it throws is kept in `thrown` rather than leaving the thread.
void RunCatching(Task task, std::exception_ptr& thrown) noexcept {
  try {
    task();
  } catch (...) {
    thrown = std::current_exception();
  }
}

// The error of a task that threw. Building it may itself throw when memory is short; by then
// both tasks have ended, so that reaches the caller like any failed allocation of its own.
Error ErrorOf(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return Error::Plain(std::string("work beside the calling thread failed: ") + e.what());
  } catch (...) {
    return Error::Plain("work beside the calling thread failed");
  }
}

}  // namespace

// The order of RunSideBySide. NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result<void> Run(Task beside, Task here) {
  std::exception_ptr besideThrew;
  std::exception_ptr hereThrew;
  std::thread worker;
  try {
    worker = std::thread(RunCatching, beside, std::ref(besideThrew));
  } catch (...) {
    // No thread to be had (std::system_error, std::bad_alloc): `beside` runs below.
  }
  RunCatching(here, hereThrew);
  if (worker.joinable()) {
    worker.join();
  } else {
    RunCatching(beside, besideThrew);
  }
  if (hereThrew) return ErrorOf(hereThrew);
  if (besideThrew) return ErrorOf(besideThrew);
  return Ok();
}

}  // namespace voxil::utils::side_by_side_internal
