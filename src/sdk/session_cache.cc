#include "sdk/session_cache.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "utils/base64.h"

namespace voxil::sdk {

namespace {

// The key a cache entry's text encodes, with the decoders' error for a damaged text.
Result<std::shared_ptr<const symmetric_key::SymKey>> DecodeKeyText(const std::string& text) {
  // Decoded straight into a wiped stack buffer; a text too long for it is decoded on the heap
  // only to report the error the decoders give.
  std::array<uint8_t, 66> raw;  // what 88 characters give at most
  if (utils::Base64DecodedLen(text, utils::Base64Padding::kRequired) <= raw.size()) {
    auto n = utils::Base64DecodeTo(text, raw, utils::Base64Padding::kRequired);
    Result<std::shared_ptr<const symmetric_key::SymKey>> key =
        n.ok() ? symmetric_key::SymKey::Decode(ByteView(raw.data(), *n))
               : Result<std::shared_ptr<const symmetric_key::SymKey>>(n.error());
    WipeMemory(raw.data(), raw.size());
    return key;
  }
  VOXIL_ASSIGN_OR_RETURN(Bytes bytes, utils::Base64Decode(text));
  auto key = symmetric_key::SymKey::Decode(bytes);
  WipeMemory(bytes.data(), bytes.size());
  return key;
}

// How long before `now` the moment `date` was, saturated instead of overflowing: a lifetime
// near the largest duration must not wrap round into the past. An entry dated after `now`
// has a negative age.
Duration AgeAt(json::Time now, json::Time date) {
  int64_t age = 0;
  if (__builtin_sub_overflow(now.time_since_epoch().count(), date.time_since_epoch().count(),
                             &age)) {
    return now > date ? Duration::max() : Duration::min();
  }
  return Duration(age);
}

}  // namespace

encryptionSessionCacheEntry::encryptionSessionCacheEntry(std::string key, json::Time date,
                                                         std::string group)
    : B64SerializedSymKey(std::move(key)),
      SerializationDate(date),
      AccessViaGroup(std::move(group)) {
  restoreKey();
}

void encryptionSessionCacheEntry::restoreKey() {
  auto k = DecodeKeyText(B64SerializedSymKey);
  Key = k.ok() ? std::move(*k) : nullptr;
}

encryptionSessionCache::encryptionSessionCache()
    : clock_(SystemClock::Get()), ownTimer_(std::make_unique<ThreadTimer>()), timer_(*ownTimer_) {}

encryptionSessionCache::encryptionSessionCache(const Clock& clock, OneShotTimer& timer)
    : clock_(clock), timer_(timer) {}

encryptionSessionCache::~encryptionSessionCache() { stopCleanupInterval(); }

void encryptionSessionCache::Set(const std::string& sessionId,
                                 std::shared_ptr<const symmetric_key::SymKey> key,
                                 const std::string& accessViaGroup) {
  if (ttl() == Duration::zero()) return;
  const SecureBytes encoded = key->Encode();
  encryptionSessionCacheEntry entry;
  entry.B64SerializedSymKey = utils::Base64Encode(encoded);
  entry.SerializationDate = clock_.Now();
  entry.AccessViaGroup = accessViaGroup;
  entry.Key = std::move(key);
  std::unique_lock<std::shared_mutex> l(lock);
  encryptionSessions.insert_or_assign(sessionId, std::move(entry));
}

bool encryptionSessionCache::expired(const encryptionSessionCacheEntry& e, json::Time now,
                                     Duration ttl) const {
  // Expired from the instant its lifetime has fully run.
  return ttl > Duration::zero() && AgeAt(now, e.SerializationDate) >= ttl;
}

Result<std::optional<encryptionSessionFromCache>> encryptionSessionCache::get(
    std::string_view sessionId) {
  using Found = std::optional<encryptionSessionFromCache>;
  const Duration ttl = this->ttl();
  if (ttl == Duration::zero()) return Found();
  std::shared_ptr<const symmetric_key::SymKey> key;
  std::string text;  // of a damaged entry, decoded again below only to report why
  std::string group;
  {
    std::shared_lock<std::shared_mutex> l(lock);
    auto it = encryptionSessions.find(sessionId);
    if (it == encryptionSessions.end()) return Found();
    const encryptionSessionCacheEntry& e = it->second;
    if (expired(e, clock_.Now(), ttl)) {
      l.unlock();
      Delete(sessionId);
      return Found();
    }
    key = e.Key;
    if (!key) text = e.B64SerializedSymKey;
    group = e.AccessViaGroup;
  }
  if (!key) {
    auto decoded = DecodeKeyText(text);
    WipeMemory(text.data(), text.size());
    if (!decoded.ok()) return decoded.error().Wrap();
    key = std::move(*decoded);
  }
  return Found(encryptionSessionFromCache{std::move(key), std::move(group)});
}

void encryptionSessionCache::Delete(std::string_view sessionId) {
  std::unique_lock<std::shared_mutex> l(lock);
  auto it = encryptionSessions.find(sessionId);
  if (it != encryptionSessions.end()) encryptionSessions.erase(it);
}

void encryptionSessionCache::clean() {
  const Duration ttl = this->ttl();
  if (ttl < Duration::zero()) return;
  const json::Time now = clock_.Now();
  std::unique_lock<std::shared_mutex> l(lock);
  for (auto it = encryptionSessions.begin(); it != encryptionSessions.end();) {
    // Removed once its lifetime has run past (`get` already drops it at the very instant).
    if (ttl == Duration::zero() || AgeAt(now, it->second.SerializationDate) > ttl) {
      it = encryptionSessions.erase(it);
    } else {
      ++it;
    }
  }
}

void encryptionSessionCache::setTTL(Duration ttl) {
  cacheTTL_.store(ttl, std::memory_order_relaxed);
}

void encryptionSessionCache::startCleanupInterval(Duration interval) {
  std::lock_guard<std::mutex> control(controlMu_);
  {
    std::lock_guard<std::mutex> l(timerMu_);
    cacheCleanupInterval_ = interval;
    stopped_ = true;
  }
  timer_.Stop();
  {
    std::lock_guard<std::mutex> l(timerMu_);
    stopped_ = false;
  }
  cleanupInterval();
}

void encryptionSessionCache::cleanupInterval() {
  std::lock_guard<std::mutex> l(timerMu_);
  if (stopped_ || cacheCleanupInterval_ < Duration::zero()) return;
  timer_.Arm(std::min(cacheCleanupInterval_, kMaxCleanupDelay), [this] {
    clean();
    cleanupInterval();
  });
}

void encryptionSessionCache::stopCleanupInterval() {
  std::lock_guard<std::mutex> control(controlMu_);
  {
    // From here on a callback that is running arms nothing.
    std::lock_guard<std::mutex> l(timerMu_);
    stopped_ = true;
  }
  // Outside the cache's locks: a running callback may need them to finish.
  timer_.Stop();
}

}  // namespace voxil::sdk
