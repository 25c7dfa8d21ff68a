// The clock and the one-shot timer behind the session cache's clean-up, behind interfaces so
// that tests can drive time and firing themselves.
#ifndef VOXIL_SDK_CLEANUP_TIMER_H_
#define VOXIL_SDK_CLEANUP_TIMER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "utils/json_time.h"

namespace voxil::sdk {

using Duration = std::chrono::nanoseconds;

// Wall-clock time, as stored in cache entries.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual json::Time Now() const = 0;
};

// std::chrono::system_clock.
class SystemClock final : public Clock {
 public:
  json::Time Now() const override;
  // The process-wide instance.
  static const SystemClock& Get();
};

// A one-shot timer that may be armed again, also from its own callback.
//
// Thread safety: Arm and Stop may be called from any thread; Arm also from the callback.
class OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;
  // Replaces any armed callback: `fn` runs once, on the timer's own thread, `after` from now,
  // unless Stop comes first.
  virtual void Arm(Duration after, std::function<void()> fn) = 0;
  // Disarms the timer. Returns once no callback runs any more: a callback running at that
  // moment finishes first, and an Arm made while Stop is in progress is dropped. Must not be
  // called from the callback. Arm may be called again after Stop has returned.
  virtual void Stop() = 0;
};

// The moment `after` from `now`, saturated: `now` itself for a delay of zero or less, and the
// last representable moment when the sum would overflow, so that no deadline lands in the
// past.
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::steady_clock::time_point now,
                                                    Duration after);

// The timer of real instances: one thread, started by the first Arm after construction or
// after a Stop, and joined by Stop.
class ThreadTimer final : public OneShotTimer {
 public:
  ThreadTimer() = default;
  ~ThreadTimer() override { Stop(); }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  void Arm(Duration after, std::function<void()> fn) override;
  void Stop() override;

 private:
  void run();

  // Lock order: mu_ is a leaf; callbacks run without it.
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;  // moved out by Stop, under mu_, and joined outside it
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::function<void()> fn_;
  bool exit_ = false;      // the running thread must end
  bool stopping_ = false;  // a Stop is in progress: Arm is dropped
};

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_CLEANUP_TIMER_H_
