#include "utils/mutex_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace voxil::utils {

class MutexGroupPeer {
 public:
  static std::vector<std::string> Keys(const MutexGroup& g) { return g.getKeys(); }
};

namespace {

using namespace std::chrono_literals;

TEST(MutexGroupTest, LockUnlockKeepsName) {
  MutexGroup g;
  g.Lock("a");
  g.Unlock("a");
  EXPECT_EQ(MutexGroupPeer::Keys(g), (std::vector<std::string>{"a"}));
  g.Lock("a");  // the released lock can be taken again
  g.Unlock("a");
}

TEST(MutexGroupTest, LockMultipleSortsCopyAndCreatesAll) {
  MutexGroup g;
  std::vector<std::string> names = {"b", "a", "c"};
  g.LockMultiple(names);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(MutexGroupPeer::Keys(g), (std::vector<std::string>{"a", "b", "c"}));
  g.UnlockMultiple(names);
}

// While "a" is held elsewhere, LockMultiple of b, a must wait for "a" before touching "b".
TEST(MutexGroupTest, LockMultipleTakesNamesInByteOrder) {
  MutexGroup g;
  g.Lock("a");
  std::thread both([&] {
    g.LockMultiple({"b", "a"});
    g.UnlockMultiple({"b", "a"});
  });
  std::this_thread::sleep_for(50ms);  // let it reach its wait
  std::atomic<bool> gotB{false};
  std::thread other([&] {
    g.Lock("b");
    gotB = true;
    g.Unlock("b");
  });
  for (int i = 0; i < 500 && !gotB; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gotB) << "\"b\" was taken before \"a\"";
  g.Unlock("a");
  both.join();
  other.join();
}

// The two threads ask for the same names in opposite orders; both are taken in one order, so
// neither can hold one name while waiting for the other's.
TEST(MutexGroupTest, OppositeOrdersDoNotDeadlock) {
  MutexGroup g;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto work = [&](std::vector<std::string> names) {
    for (int i = 0; i < 2000; ++i) {
      g.LockMultiple(names);
      if (inside.fetch_add(1) != 0) overlap = true;
      inside.fetch_sub(1);
      g.UnlockMultiple(names);
    }
  };
  std::thread t1(work, std::vector<std::string>{"b", "a"});
  std::thread t2(work, std::vector<std::string>{"a", "b"});
  t1.join();
  t2.join();
  EXPECT_FALSE(overlap);
}

// Threads that create the same name at once end on one lock: they exclude each other.
TEST(MutexGroupTest, ConcurrentCreationGivesOneLock) {
  for (int round = 0; round < 50; ++round) {
    MutexGroup g;
    std::atomic<bool> go{false};
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    auto work = [&] {
      while (!go) std::this_thread::yield();
      g.Lock("fresh");
      if (inside.fetch_add(1) != 0) overlap = true;
      std::this_thread::sleep_for(1ms);
      inside.fetch_sub(1);
      g.Unlock("fresh");
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(work);
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_FALSE(overlap) << "round " << round;
    EXPECT_EQ(MutexGroupPeer::Keys(g), (std::vector<std::string>{"fresh"}));
  }
}

TEST(MutexGroupTest, SecondLockerWaitsForRelease) {
  MutexGroup g;
  g.Lock("x");
  std::atomic<bool> acquired{false};
  std::thread t([&] {
    g.Lock("x");
    acquired = true;
    g.Unlock("x");
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(acquired);
  g.Unlock("x");
  t.join();
  EXPECT_TRUE(acquired);
}

TEST(MutexGroupDeathTest, UnlockNeverLockedName) {
  MutexGroup g;
  EXPECT_DEATH(g.Unlock("ghost"), "Trying to unlock a lock which does not exist");
}

TEST(MutexGroupDeathTest, UnlockReleasedLock) {
  MutexGroup g;
  g.Lock("a");
  g.Unlock("a");
  EXPECT_DEATH(g.Unlock("a"), "Trying to unlock a lock which is not locked");
}

TEST(MutexGroupDeathTest, UnlockByAnotherThread) {
  EXPECT_DEATH(
      {
        MutexGroup g;
        g.Lock("a");
        std::thread t([&] { g.Unlock("a"); });
        t.join();
      },
      "Trying to unlock a lock held by another thread");
}

}  // namespace
}  // namespace voxil::utils
