// Holds per-id locks of an instance's keyed lock group (contactsLockGroup) for a scope.
//
//   KeyedLocks held(state.locks.contactsLockGroup, ids);  // one LockMultiple, sorted by bytes
//
// Every operation that locks several ids takes them through one KeyedLocks, never one id
// and then others, so that two operations can never wait on each other.
#ifndef VOXIL_SDK_KEYED_LOCKS_H_
#define VOXIL_SDK_KEYED_LOCKS_H_

#include <string>
#include <utility>
#include <vector>

#include "utils/mutex_group.h"

namespace voxil::sdk {

class KeyedLocks {
 public:
  // Takes every lock of `ids` (distinct ids) in ascending byte order.
  KeyedLocks(utils::MutexGroup& group, std::vector<std::string> ids)
      : group_(group), ids_(std::move(ids)) {
    group_.LockMultiple(ids_);
  }
  ~KeyedLocks() { group_.UnlockMultiple(ids_); }
  KeyedLocks(const KeyedLocks&) = delete;
  KeyedLocks& operator=(const KeyedLocks&) = delete;

 private:
  utils::MutexGroup& group_;
  const std::vector<std::string> ids_;
};

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_KEYED_LOCKS_H_
