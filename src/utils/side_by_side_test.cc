#include "utils/side_by_side.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace voxil::utils {
namespace {

TEST(SideBySideTest, BothTasksRunTheOtherOnItsOwnThread) {
  std::thread::id besideOn, hereOn;
  int besideResult = 0, hereResult = 0;
  auto done = RunSideBySide(
      [&] {
        besideOn = std::this_thread::get_id();
        besideResult = 1;
      },
      [&] {
        hereOn = std::this_thread::get_id();
        hereResult = 2;
      });
  ASSERT_TRUE(done.ok()) << done.error().Text();
  EXPECT_EQ(besideResult, 1);
  EXPECT_EQ(hereResult, 2);
  EXPECT_EQ(hereOn, std::this_thread::get_id());
  EXPECT_NE(besideOn, std::this_thread::get_id());
}

// A throw on either side, or both, comes back as the error once both tasks have ended: the
// other task's work is complete (read here without a race only because the worker was joined).
TEST(SideBySideTest, AThrowOnEitherSideIsReturnedAfterBothHaveEnded) {
  struct Case {
    const char* name;
    std::function<void()> besideThrow;  // empty: no throw
    std::function<void()> hereThrow;
    std::string want;
  };
  auto throwAlloc = [] { throw std::bad_alloc(); };
  auto throwRuntime = [] { throw std::runtime_error("worker gave up"); };
  auto throwInt = [] { throw 7; };
  const Case cases[] = {
      {"worker runs out of memory", throwAlloc, nullptr,
       "work beside the calling thread failed: std::bad_alloc"},
      {"caller runs out of memory", nullptr, throwAlloc,
       "work beside the calling thread failed: std::bad_alloc"},
      {"worker throws a runtime error", throwRuntime, nullptr,
       "work beside the calling thread failed: worker gave up"},
      {"both throw: the caller's comes back", throwRuntime, throwAlloc,
       "work beside the calling thread failed: std::bad_alloc"},
      {"something that is no std::exception", nullptr, throwInt,
       "work beside the calling thread failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int besideDone = 0, hereDone = 0;
    auto result = RunSideBySide(
        [&] {
          if (c.besideThrow) c.besideThrow();
          besideDone = 1;
        },
        [&] {
          if (c.hereThrow) c.hereThrow();
          hereDone = 1;
        });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Text(), c.want);
    EXPECT_EQ(besideDone, c.besideThrow ? 0 : 1);
    EXPECT_EQ(hereDone, c.hereThrow ? 0 : 1);
  }
}

// The caller throwing while the worker is still busy must wait for it, not leave a joinable
// thread behind (whose destruction would end the process).
TEST(SideBySideTest, ACallerThatThrowsEarlyStillWaitsForTheWorker) {
  std::atomic<bool> hereThrew{false};
  bool besideSawThrow = false;
  auto result = RunSideBySide(
      [&] {
        while (!hereThrew.load()) std::this_thread::yield();
        besideSawThrow = true;
      },
      [&] {
        hereThrew.store(true);
        throw std::bad_alloc();
      });
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(besideSawThrow);
}

}  // namespace
}  // namespace voxil::utils
