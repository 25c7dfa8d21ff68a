#include "sdk/session_cache.h"

#include <array>
#include <utility>

#include "utils/base64.h"

namespace voxil::sdk {

encryptionSessionCache::encryptionSessionCache()
    : clock_(SystemClock::Get()),
      ownTimer_(std::make_unique<ThreadTimer>()),
      timer_(*ownTimer_) {}

encryptionSessionCache::encryptionSessionCache(const Clock& clock, OneShotTimer& timer)
    : clock_(clock), timer_(timer) {}

encryptionSessionCache::~encryptionSessionCache() { stopCleanupInterval(); }

void encryptionSessionCache::Set(const std::string& sessionId, const symmetric_key::SymKey& key,
                                 const std::string& accessViaGroup) {
  if (ttl() == Duration::zero()) return;
  const SecureBytes encoded = key.Encode();
  encryptionSessionCacheEntry entry(utils::Base64Encode(encoded), clock_.Now(), accessViaGroup);
  std::unique_lock<std::shared_mutex> l(lock);
  encryptionSessions.insert_or_assign(sessionId, std::move(entry));
}

bool encryptionSessionCache::expired(const encryptionSessionCacheEntry& e, json::Time now,
                                     Duration ttl) const {
  // Expired from the instant its lifetime has fully run.
  return ttl > Duration::zero() && !(now < e.SerializationDate + ttl);
}

Result<std::optional<encryptionSessionFromCache>> encryptionSessionCache::get(
    std::string_view sessionId) {
  using Found = std::optional<encryptionSessionFromCache>;
  const Duration ttl = this->ttl();
  if (ttl == Duration::zero()) return Found();
  // The key text is decoded under the lock straight into a wiped stack buffer; a text too
  // long for it is decoded on the heap only to report the error the decoders give.
  std::array<uint8_t, 66> raw;  // what 88 characters give at most
  Result<size_t> decoded = size_t{0};
  Bytes tooLong;
  std::string group;
  {
    std::shared_lock<std::shared_mutex> l(lock);
    auto it = encryptionSessions.find(std::string(sessionId));
    if (it == encryptionSessions.end()) return Found();
    const encryptionSessionCacheEntry& e = it->second;
    if (expired(e, clock_.Now(), ttl)) {
      l.unlock();
      Delete(sessionId);
      return Found();
    }
    const std::string& text = e.B64SerializedSymKey;
    if (utils::Base64DecodedLen(text, utils::Base64Padding::kRequired) <= raw.size()) {
      decoded = utils::Base64DecodeTo(text, raw, utils::Base64Padding::kRequired);
    } else {
      auto b = utils::Base64Decode(text);
      if (b.ok()) {
        tooLong = std::move(*b);
        decoded = tooLong.size();
      } else {
        decoded = std::move(b).error();
      }
    }
    group = e.AccessViaGroup;
  }
  if (!decoded.ok()) {
    WipeMemory(raw.data(), raw.size());
    return decoded.error().Wrap();
  }
  ByteView bytes = tooLong.empty() ? ByteView(raw.data(), *decoded) : ByteView(tooLong);
  auto key = symmetric_key::SymKey::Decode(bytes);
  WipeMemory(raw.data(), raw.size());
  WipeMemory(tooLong.data(), tooLong.size());
  if (!key.ok()) return key.error().Wrap();
  return Found(encryptionSessionFromCache{std::move(*key), std::move(group)});
}

void encryptionSessionCache::Delete(std::string_view sessionId) {
  std::unique_lock<std::shared_mutex> l(lock);
  encryptionSessions.erase(std::string(sessionId));
}

void encryptionSessionCache::clean() {
  const Duration ttl = this->ttl();
  if (ttl < Duration::zero()) return;
  const json::Time now = clock_.Now();
  std::unique_lock<std::shared_mutex> l(lock);
  for (auto it = encryptionSessions.begin(); it != encryptionSessions.end();) {
    if (ttl == Duration::zero() || it->second.SerializationDate + ttl < now) {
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
  timer_.Arm(cacheCleanupInterval_, [this] {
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
