// MutexGroup: a table of named locks created on first use, through which an SDK instance
// serialises the work on one user or one group.
//
// Thread safety: every operation may be called from any number of threads at once. The table
// is read under the read side of its lock and extended under the write side; no named lock is
// ever waited for while the table lock is held.
//
// Lock order: a thread holds several named locks at once only when it took them in one
// LockMultiple call (ascending byte order of the names) or in an order its caller documents.
//
// The named locks are not recursive: a holder that locks its own name again waits forever.
// Only the thread holding a named lock may release it; releasing a name that was never
// locked, or a lock this thread does not hold, is a programming error and aborts.
#ifndef VOXIL_UTILS_MUTEX_GROUP_H_
#define VOXIL_UTILS_MUTEX_GROUP_H_

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace voxil::utils {

class MutexGroup {
 public:
  MutexGroup() = default;
  MutexGroup(const MutexGroup&) = delete;
  MutexGroup& operator=(const MutexGroup&) = delete;

  // Takes the named lock, creating it on first use; waits while another thread holds it.
  void Lock(std::string_view name);
  // Releases the named lock, which this thread must hold.
  void Unlock(std::string_view name);
  // Takes every named lock in ascending byte order of the names (`names` itself is left as
  // it is). The list must not name a lock twice.
  void LockMultiple(const std::vector<std::string>& names);
  // Releases every named lock, in the order given.
  void UnlockMultiple(const std::vector<std::string>& names);

 private:
  friend class MutexGroupPeer;  // tests read the table

  // A plain lock that knows its holder, so that a release by anyone else is caught.
  class NamedLock {
   public:
    void Lock();
    void Unlock();

   private:
    std::mutex m_;
    std::condition_variable released_;
    bool held_ = false;
    std::thread::id holder_;
  };

  // The lock of `name`. When absent, creates it if `create`, otherwise aborts with "Trying
  // to unlock a lock which does not exist". The lock lives as long as the group.
  NamedLock& getLock(std::string_view name, bool create);
  // The names present in the table, in byte order.
  std::vector<std::string> getKeys() const;

  mutable std::shared_mutex internalMapLock;  // guards internalMap; taken before no other lock
  std::map<std::string, std::unique_ptr<NamedLock>, std::less<>> internalMap;
};

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_MUTEX_GROUP_H_
