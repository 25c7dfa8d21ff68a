// The encryption-session cache: the symmetric keys of sessions this instance created or
// retrieved, kept for a configured lifetime so that retrieving a session again needs neither a
// request nor an RSA decryption. Pruned in memory by a clean-up on a self re-arming one-shot
// timer; stored whole by the database as "encryption_session_storage".
#ifndef VOXIL_SDK_SESSION_CACHE_H_
#define VOXIL_SDK_SESSION_CACHE_H_

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "sdk/cleanup_timer.h"
#include "symmetric_key/sym_key.h"
#include "utils/indexed_map.h"
#include "utils/json.h"
#include "utils/result.h"

namespace voxil::sdk {

// One cached key as stored. The key text is key material: it is wiped when the entry goes.
struct encryptionSessionCacheEntry {
  // Standard padded base64 of the key's 64-byte encoding: 88 characters.
  std::string B64SerializedSymKey;
  json::Time SerializationDate;
  // The group through which the key was obtained; empty when addressed to this device.
  std::string AccessViaGroup;
  // The key the text encodes, kept so that a hit decodes nothing; null when the text is not a
  // valid key (the look-up then reports why). Not stored.
  std::shared_ptr<const symmetric_key::SymKey> Key;

  encryptionSessionCacheEntry() = default;
  // Decodes `key` into Key when it is a valid key text.
  encryptionSessionCacheEntry(std::string key, json::Time date, std::string group);
  // Sets Key from the text when it is a valid key text (after a load).
  void restoreKey();
  encryptionSessionCacheEntry(const encryptionSessionCacheEntry&) = default;
  encryptionSessionCacheEntry(encryptionSessionCacheEntry&&) = default;
  encryptionSessionCacheEntry& operator=(const encryptionSessionCacheEntry&) = default;
  encryptionSessionCacheEntry& operator=(encryptionSessionCacheEntry&&) = default;
  ~encryptionSessionCacheEntry() {
    WipeMemory(B64SerializedSymKey.data(), B64SerializedSymKey.size());
  }

  static constexpr auto kJsonFields = std::tuple{
      json::Field("B64SerializedSymKey", "b64SerializedSymKey",
                  &encryptionSessionCacheEntry::B64SerializedSymKey),
      json::Field("SerializationDate", "serializationDate",
                  &encryptionSessionCacheEntry::SerializationDate),
      json::Field("AccessViaGroup", "accessViaGroup", &encryptionSessionCacheEntry::AccessViaGroup),
  };
};

// A cache hit.
struct encryptionSessionFromCache {
  std::shared_ptr<const symmetric_key::SymKey> Symkey;
  std::string AccessViaGroup;
};

// The longest the clean-up timer is armed for: a longer interval cleans once a day instead.
// Cleaning more often than asked only removes what has expired, and a bounded delay keeps the
// timer's deadline within the clock's range whatever the interval.
inline constexpr Duration kMaxCleanupDelay = std::chrono::hours(24);

// Thread safety: every operation may be called from any thread.
//
// Locks: `lock` guards `encryptionSessions`; the database takes it too (for writing while it
// reads the stored entries, for reading while it writes them). The clean-up callback takes
// `lock` and timerMu_, never together. controlMu_ (start and stop) is taken before timerMu_
// and is never held by the callback, so a stop may wait for a running callback under it.
class encryptionSessionCache {
 public:
  // Kept in ascending byte order of the ids, the order the database stores them in, so that a
  // save writes the entries as it walks them; a hit finds its id through the hash index beside
  // that order, by string_view without building a string.
  using Entries = utils::IndexedMap<encryptionSessionCacheEntry>;

  // A cache with the system clock and a timer thread of its own. The lifetime starts at 0
  // (off) until setTTL.
  encryptionSessionCache();
  // For tests: time and firing driven from outside. Both must outlive the cache.
  encryptionSessionCache(const Clock& clock, OneShotTimer& timer);
  ~encryptionSessionCache();

  encryptionSessionCache(const encryptionSessionCache&) = delete;
  encryptionSessionCache& operator=(const encryptionSessionCache&) = delete;

  // Stores the key under `sessionId`, replacing any entry there; nothing when the lifetime
  // is 0. `key` must not be null.
  void Set(const std::string& sessionId, std::shared_ptr<const symmetric_key::SymKey> key,
           const std::string& accessViaGroup);

  // The cached key, or none when the cache is off, the entry is absent or has expired (an
  // expired entry is removed). A damaged entry gives its decoding error and stays.
  // A hit shares the key decoded when the entry was made or loaded.
  Result<std::optional<encryptionSessionFromCache>> get(std::string_view sessionId);

  // Removes the entry; an absent id is no error.
  void Delete(std::string_view sessionId);

  // Removes every expired entry (every entry when the lifetime is 0; none when negative).
  void clean();

  void setTTL(Duration ttl);
  Duration ttl() const { return cacheTTL_.load(std::memory_order_relaxed); }

  // Sets the interval, stops any running clean-up and arms the first one. A negative
  // interval arms nothing; one above kMaxCleanupDelay cleans every kMaxCleanupDelay.
  void startCleanupInterval(Duration interval);
  // Arms the next clean-up, unless stopped or the interval is negative.
  void cleanupInterval();
  // Stops the clean-up. Once it returns no clean-up runs again for this cache, also when
  // one was running at the moment of the call. Must not be called from the clean-up itself.
  void stopCleanupInterval();

  // The entry map, for the database and tests, in id order. Held under `lock` (for reading or
  // writing).
  mutable std::shared_mutex lock;
  Entries encryptionSessions;

 private:
  bool expired(const encryptionSessionCacheEntry& e, json::Time now, Duration ttl) const;

  const Clock& clock_;
  std::unique_ptr<OneShotTimer> ownTimer_;
  OneShotTimer& timer_;
  std::atomic<Duration> cacheTTL_{Duration::zero()};

  std::mutex controlMu_;  // start and stop, one at a time; taken before timerMu_
  std::mutex timerMu_;    // the arming state below
  Duration cacheCleanupInterval_{-1};
  bool stopped_ = true;  // no clean-up may be armed
};

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_SESSION_CACHE_H_
