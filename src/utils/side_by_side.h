// Two pieces of work at once: one on a new thread, one on the calling thread.
//
//   std::optional<Result<Key>> first, second;
//   VOXIL_TRY(utils::RunSideBySide([&] { second.emplace(Generate()); },
//                                  [&] { first.emplace(Generate()); }));
//   // both optionals now hold a result
//
// The helper always waits for both before it returns, whatever either does, so no joinable
// thread is ever destroyed. What a task throws (memory running out) is caught on the thread
// that threw it and comes back as the helper's error once both have ended; a task that
// threw may have left its outputs unset, so they are read only after the helper succeeded.
#ifndef VOXIL_UTILS_SIDE_BY_SIDE_H_
#define VOXIL_UTILS_SIDE_BY_SIDE_H_

#include <type_traits>

#include "utils/result.h"

namespace voxil::utils {

namespace side_by_side_internal {

// A borrowed callable: the caller's task, called in place, never copied (nothing to allocate).
struct Task {
  void* callable;
  void (*call)(void*);
  void operator()() const { call(callable); }
};

template <class F>
Task Borrow(F& f) {
  return Task{const_cast<void*>(static_cast<const void*>(&f)),
              [](void* p) { (*static_cast<F*>(p))(); }};
}

// The order of RunSideBySide. NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result<void> Run(Task beside, Task here);

}  // namespace side_by_side_internal

// Runs `beside` on a new thread while `here` runs on this one, and returns once both have
// ended. When no thread can be started (the system refuses one, or memory runs out), `beside`
// runs on this thread after `here`: the work is done either way, only later.
//
// Returns an error when either task threw: that of `here` when both did. The tasks share
// whatever they capture; they must not touch the same data without their own synchronisation.
template <class F, class G>
Result<void> RunSideBySide(F&& beside, G&& here) {
  static_assert(std::is_invocable_v<F&> && std::is_invocable_v<G&>);
  return side_by_side_internal::Run(side_by_side_internal::Borrow(beside),
                                    side_by_side_internal::Borrow(here));
}

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_SIDE_BY_SIDE_H_
