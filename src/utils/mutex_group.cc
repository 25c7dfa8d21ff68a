/*
 * Implements MutexGroup: each name maps to a NamedLock, a mutex and condition variable that record
 * which thread holds it. Lock and Unlock look the name up through getLock, drop the table lock,
 * then wait on or release the named lock. Misuse prints a message to standard error and aborts.
 */
#include "utils/mutex_group.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace voxil::utils {
namespace {

[[noreturn]] void die(const char* message) {
  (void)std::fprintf(stderr, "%s\n", message);
  std::abort();
}

}  // namespace

void MutexGroup::NamedLock::Lock() {
  std::unique_lock<std::mutex> lk(m_);
  // The predicate re-checks held_ after each wake-up, so a spurious wake-up never takes a held
  // lock.
  released_.wait(lk, [this] { return !held_; });
  held_ = true;
  holder_ = std::this_thread::get_id();
}

void MutexGroup::NamedLock::Unlock() {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (!held_) die("Trying to unlock a lock which is not locked");
    if (holder_ != std::this_thread::get_id()) {
      die("Trying to unlock a lock held by another thread");
    }
    held_ = false;
    holder_ = std::thread::id();
  }
  // Notified after m_ is released; waking one waiter is enough, since only one can take the lock.
  released_.notify_one();
}

MutexGroup::NamedLock& MutexGroup::getLock(std::string_view name, bool create) {
  {
    std::shared_lock<std::shared_mutex> read(internalMapLock);
    auto it = internalMap.find(name);
    // The reference stays valid after the read lock is released: entries are never erased, and the
    // unique_ptr keeps the lock's address fixed.
    if (it != internalMap.end()) return *it->second;
  }
  if (!create) die("Trying to unlock a lock which does not exist");
  std::unique_lock<std::shared_mutex> write(internalMapLock);
  // Another thread may have created it since the read look-up: keep the one in the table.
  auto it = internalMap.find(name);
  if (it == internalMap.end()) {
    it = internalMap.emplace(std::string(name), std::make_unique<NamedLock>()).first;
  }
  return *it->second;
}

std::vector<std::string> MutexGroup::getKeys() const {
  std::shared_lock<std::shared_mutex> read(internalMapLock);
  std::vector<std::string> keys;
  keys.reserve(internalMap.size());
  for (const auto& entry : internalMap) keys.push_back(entry.first);
  return keys;
}

void MutexGroup::Lock(std::string_view name) { getLock(name, true).Lock(); }

void MutexGroup::Unlock(std::string_view name) { getLock(name, false).Unlock(); }

void MutexGroup::LockMultiple(const std::vector<std::string>& names) {
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());  // std::string compares bytes as unsigned char
  for (const auto& name : sorted) Lock(name);
}

void MutexGroup::UnlockMultiple(const std::vector<std::string>& names) {
  for (const auto& name : names) Unlock(name);
}

}  // namespace voxil::utils
