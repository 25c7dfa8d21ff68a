#include "sdk/session_cache.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "symmetric_key/errors.h"
#include "utils/base64.h"

namespace voxil::sdk {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using symmetric_key::SymKey;

// Time stands still unless the test moves it. A test may also hold Now() closed, to catch a
// clean-up in the middle of its run.
class FakeClock final : public Clock {
 public:
  json::Time Now() const override {
    std::unique_lock<std::mutex> l(mu_);
    ++calls_;
    cv_.notify_all();
    cv_.wait(l, [&] { return !held_; });
    return now_;
  }
  void Advance(Duration d) {
    std::lock_guard<std::mutex> l(mu_);
    now_ += d;
  }
  void Hold() {
    std::lock_guard<std::mutex> l(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> l(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Waits until Now() has been called `n` times in all.
  void AwaitCalls(int n) const {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return calls_ >= n; });
  }
  int Calls() const {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  json::Time now_ = json::Time(std::chrono::seconds(1'700'000'000));
  mutable int calls_ = 0;
  bool held_ = false;
};

// Fires only when the test says so, on the test's own thread (or one it starts). Stop
// behaves as a real timer's: it waits for a running callback. Arms made while a Stop is under
// way are counted: the cache must make none.
class FakeTimer final : public OneShotTimer {
 public:
  void Arm(Duration after, std::function<void()> fn) override {
    std::lock_guard<std::mutex> l(mu_);
    ++arms_;
    if (stopping_) ++armsDuringStop_;
    after_ = after;
    fn_ = std::move(fn);
  }
  void Stop() override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> l(mu_);
      stopping_ = true;
      hook = std::move(onStop_);
    }
    if (hook) hook();
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return !running_; });
    fn_ = nullptr;
    stopping_ = false;
  }
  // Runs the armed callback, if any; false when none was armed.
  bool Fire() {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (!fn_) return false;
      fn = std::move(fn_);
      fn_ = nullptr;
      running_ = true;
    }
    fn();
    std::lock_guard<std::mutex> l(mu_);
    running_ = false;
    cv_.notify_all();
    return true;
  }
  void OnStop(std::function<void()> hook) {
    std::lock_guard<std::mutex> l(mu_);
    onStop_ = std::move(hook);
  }
  bool Armed() {
    std::lock_guard<std::mutex> l(mu_);
    return fn_ != nullptr;
  }
  Duration After() {
    std::lock_guard<std::mutex> l(mu_);
    return after_;
  }
  int ArmsDuringStop() {
    std::lock_guard<std::mutex> l(mu_);
    return armsDuringStop_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> fn_;
  std::function<void()> onStop_;
  Duration after_{};
  bool running_ = false;
  bool stopping_ = false;
  int arms_ = 0;
  int armsDuringStop_ = 0;
};

std::shared_ptr<const SymKey> NewKey() { return *SymKey::Generate(); }

class SessionCacheTest : public testing::Test {
 protected:
  FakeClock clock_;
  FakeTimer timer_;
  encryptionSessionCache cache_{clock_, timer_};
};

TEST_F(SessionCacheTest, EntryLivesUntilItsLifetimeHasFullyRun) {
  cache_.setTTL(hours(1));
  auto key = NewKey();
  cache_.Set("s1", key, "");
  clock_.Advance(minutes(59));
  auto hit = cache_.get("s1");
  ASSERT_TRUE(hit.ok()) << hit.error().Text();
  ASSERT_TRUE(hit->has_value());
  EXPECT_EQ((*hit)->Symkey->Encode(), key->Encode());
  EXPECT_EQ((*hit)->AccessViaGroup, "");

  clock_.Advance(minutes(1));  // exactly one hour
  auto miss = cache_.get("s1");
  ASSERT_TRUE(miss.ok());
  EXPECT_FALSE(miss->has_value());
  std::shared_lock<std::shared_mutex> l(cache_.lock);
  EXPECT_EQ(cache_.encryptionSessions.count("s1"), 0u);  // dropped by the look-up
}

TEST_F(SessionCacheTest, LifetimeZeroStoresNothingAndFindsNothing) {
  cache_.setTTL(Duration::zero());
  cache_.Set("s1", NewKey(), "");
  EXPECT_TRUE(cache_.encryptionSessions.empty());
  // An entry loaded from the database is never returned, and the clean-up removes it.
  cache_.encryptionSessions.emplace(
      "loaded",
      encryptionSessionCacheEntry(utils::Base64Encode(NewKey()->Encode()), clock_.Now(), ""));
  auto r = cache_.get("loaded");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  cache_.clean();
  EXPECT_TRUE(cache_.encryptionSessions.empty());
}

TEST_F(SessionCacheTest, NegativeLifetimeNeverExpires) {
  cache_.setTTL(Duration(-1));
  cache_.Set("s1", NewKey(), "g1");
  clock_.Advance(hours(24 * 365 * 10));
  cache_.clean();
  auto r = cache_.get("s1");
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->AccessViaGroup, "g1");
}

TEST_F(SessionCacheTest, CleanRemovesOnlyExpiredEntries) {
  cache_.setTTL(hours(1));
  cache_.Set("old", NewKey(), "");
  clock_.Advance(minutes(30));
  cache_.Set("new", NewKey(), "");
  clock_.Advance(minutes(31));
  cache_.clean();
  EXPECT_EQ(cache_.encryptionSessions.count("old"), 0u);
  EXPECT_EQ(cache_.encryptionSessions.count("new"), 1u);
}

TEST_F(SessionCacheTest, SetKeepsTheLastEntryWithAn88CharacterKeyText) {
  cache_.setTTL(hours(1));
  cache_.Set("s1", NewKey(), "g1");
  clock_.Advance(minutes(5));
  auto second = NewKey();
  cache_.Set("s1", second, "g2");
  ASSERT_EQ(cache_.encryptionSessions.size(), 1u);
  const auto& e = cache_.encryptionSessions.at("s1");
  EXPECT_EQ(e.B64SerializedSymKey.size(), 88u);
  EXPECT_EQ(e.B64SerializedSymKey.substr(86), "==");
  EXPECT_EQ(e.B64SerializedSymKey, utils::Base64Encode(second->Encode()));
  EXPECT_EQ(e.SerializationDate, clock_.Now());
  EXPECT_EQ(e.AccessViaGroup, "g2");
}

TEST_F(SessionCacheTest, DamagedEntryFailsAndStays) {
  cache_.setTTL(hours(1));
  const std::string key63 = utils::Base64Encode(Bytes(63, 7));
  const std::string key65 = utils::Base64Encode(Bytes(65, 7));
  const std::string key90 = utils::Base64Encode(Bytes(90, 7));
  struct Case {
    std::string text;
    const Error* want;  // null: any base64 error
  };
  const Case cases[] = {
      {"not base64 at all!", nullptr},
      {std::string(87, 'A') + "=", nullptr},  // a padding the length does not allow
      {key63, &symmetric_key::ErrorDecodeInvalidLength},
      {key65, &symmetric_key::ErrorDecodeInvalidLength},
      {key90, &symmetric_key::ErrorDecodeInvalidLength},
  };
  for (const Case& c : cases) {
    cache_.encryptionSessions.insert_or_assign(
        "bad", encryptionSessionCacheEntry(c.text, clock_.Now(), ""));
    auto r = cache_.get("bad");
    ASSERT_FALSE(r.ok()) << c.text;
    if (c.want) {
      EXPECT_TRUE(r.error().Is(*c.want)) << c.text << ": " << r.error().Text();
    }
    EXPECT_EQ(cache_.encryptionSessions.count("bad"), 1u) << c.text;
  }
}

TEST_F(SessionCacheTest, DeleteOfAnAbsentIdIsNoError) {
  cache_.setTTL(hours(1));
  cache_.Delete("nothing");
  cache_.Set("s1", NewKey(), "");
  cache_.Delete("s1");
  auto r = cache_.get("s1");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
}

TEST_F(SessionCacheTest, CleanUpRearmsItselfEveryInterval) {
  cache_.setTTL(hours(1));
  cache_.startCleanupInterval(minutes(10));
  ASSERT_TRUE(timer_.Armed());
  EXPECT_EQ(timer_.After(), minutes(10));
  cache_.Set("s1", NewKey(), "");
  clock_.Advance(minutes(61));
  ASSERT_TRUE(timer_.Fire());
  EXPECT_TRUE(cache_.encryptionSessions.empty());
  EXPECT_TRUE(timer_.Armed());  // the next one
  cache_.stopCleanupInterval();
  EXPECT_FALSE(timer_.Armed());
  EXPECT_FALSE(timer_.Fire());
}

TEST_F(SessionCacheTest, NegativeIntervalArmsNothing) {
  cache_.setTTL(hours(1));
  cache_.startCleanupInterval(Duration(-1));
  EXPECT_FALSE(timer_.Armed());
}

// A clean-up caught in the middle of its run when the stop comes: the stop waits for it, and
// it arms no further clean-up.
TEST_F(SessionCacheTest, NoCleanUpAfterStopEvenWhenOneWasRunning) {
  cache_.setTTL(hours(1));
  cache_.startCleanupInterval(minutes(10));
  ASSERT_TRUE(timer_.Armed());

  const int before = clock_.Calls();
  clock_.Hold();
  std::thread firing([&] { timer_.Fire(); });
  clock_.AwaitCalls(before + 1);  // the callback is inside clean(), held at Now()
  // Released only once the stop has begun, so the callback ends while the stop is under way.
  timer_.OnStop([&] { clock_.Release(); });
  cache_.stopCleanupInterval();
  firing.join();

  EXPECT_EQ(timer_.ArmsDuringStop(), 0);
  EXPECT_FALSE(timer_.Armed());
  EXPECT_FALSE(timer_.Fire());

  // A new start arms again.
  cache_.startCleanupInterval(minutes(10));
  EXPECT_TRUE(timer_.Armed());
}

// Lifetimes whose end lies beyond the clock's range keep entries like any long lifetime: a
// hit, and a clean-up that keeps the entry. The clean-up they set up (the interval Initialize
// derives from the lifetime) is armed for a bounded delay, never for a moment already past.
TEST(SessionCache, HugeLifetimesKeepEntries) {
  const Duration kYear = std::chrono::duration_cast<Duration>(std::chrono::years(1));
  const Duration lifetimes[] = {hours(1), Duration(-1), 250 * kYear, Duration::max()};
  for (Duration ttl : lifetimes) {
    SCOPED_TRACE(ttl.count());
    FakeClock clock;
    FakeTimer timer;
    encryptionSessionCache cache(clock, timer);
    cache.setTTL(ttl);
    auto key = NewKey();
    cache.Set("s1", key, "g1");
    clock.Advance(minutes(1));
    auto hit = cache.get("s1");
    ASSERT_TRUE(hit.ok()) << hit.error().Text();
    ASSERT_TRUE(hit->has_value());
    EXPECT_EQ((*hit)->Symkey->Encode(), key->Encode());
    cache.clean();
    EXPECT_EQ(cache.encryptionSessions.count("s1"), 1u);

    cache.startCleanupInterval(std::max(ttl, Duration(std::chrono::seconds(10))));
    ASSERT_TRUE(timer.Armed());
    EXPECT_GT(timer.After(), Duration::zero());
    EXPECT_LE(timer.After(), kMaxCleanupDelay);
    ASSERT_TRUE(timer.Fire());  // the clean-up keeps the entry and arms the next one
    EXPECT_EQ(cache.encryptionSessions.count("s1"), 1u);
    EXPECT_TRUE(timer.Armed());
    cache.stopCleanupInterval();
  }
}

// The real timer's deadline: however long or negative the delay, never before the moment of
// arming (a deadline in the past fires at once, again and again when the callback re-arms).
TEST(ThreadTimerTest, NoDeadlineLandsInThePast) {
  using std::chrono::steady_clock;
  const steady_clock::time_point now = steady_clock::now();
  const struct {
    Duration after;
    steady_clock::time_point want;
  } cases[] = {
      {Duration::min(), now},
      {Duration(-1), now},
      {Duration::zero(), now},
      {std::chrono::milliseconds(5), now + std::chrono::milliseconds(5)},
      {hours(24), now + hours(24)},
      {Duration::max() - now.time_since_epoch(), steady_clock::time_point::max()},
      {Duration::max(), steady_clock::time_point::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeadlineAfter(now, c.after).time_since_epoch().count(),
              c.want.time_since_epoch().count())
        << c.after.count();
  }
}

// The real timer thread: the clean-up runs, re-arms, and stops for good.
TEST(ThreadTimerTest, FiresRearmsAndStops) {
  ThreadTimer timer;
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  std::function<void()> tick = [&] {
    {
      std::lock_guard<std::mutex> l(mu);
      ++runs;
      cv.notify_all();
    }
    timer.Arm(std::chrono::milliseconds(1), tick);
  };
  timer.Arm(std::chrono::milliseconds(1), tick);
  {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return runs >= 3; });
  }
  timer.Stop();
  int afterStop;
  {
    std::lock_guard<std::mutex> l(mu);
    afterStop = runs;
  }
  // A stopped timer can be armed again; the re-arming callback of before stays gone.
  bool fired = false;
  timer.Arm(Duration::zero(), [&] {
    std::lock_guard<std::mutex> l(mu);
    fired = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return fired; });
    EXPECT_EQ(runs, afterStop);
  }
  timer.Stop();
}

// The cache over the real timer, under the thread sanitizer: clean-ups run concurrently with
// look-ups, and stop returns with no clean-up left.
TEST(SessionCacheThreads, CleanUpRacesLookUpsAndStops) {
  encryptionSessionCache cache;
  cache.setTTL(std::chrono::milliseconds(2));
  cache.startCleanupInterval(std::chrono::microseconds(200));
  auto key = NewKey();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const std::string id = "s" + std::to_string(t) + "-" + std::to_string(i % 7);
        cache.Set(id, key, "");
        auto r = cache.get(id);
        ASSERT_TRUE(r.ok());
        if (r->has_value()) {
          EXPECT_EQ((*r)->Symkey->Encode(), key->Encode());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  cache.stopCleanupInterval();
  cache.stopCleanupInterval();  // a second stop is harmless
}

}  // namespace
}  // namespace voxil::sdk
