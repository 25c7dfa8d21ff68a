/*
 * Implements the wall clock, saturating deadline arithmetic and the thread-backed one-shot timer.
 * Arm records a deadline and callback under mu_ and starts the worker thread if none runs. run
 * sleeps on cv_ until the deadline passes, takes the callback out and calls it without the lock.
 * Stop raises exit_ and stopping_, joins the thread outside the lock, then clears stopping_ so
 * later Arm calls start a fresh thread.
 */
#include "sdk/cleanup_timer.h"

#include <utility>

namespace voxil::sdk {

json::Time SystemClock::Now() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

const SystemClock& SystemClock::Get() {
  static const SystemClock clock;
  return clock;
}

std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::steady_clock::time_point now,
                                                    Duration after) {
  using std::chrono::steady_clock;
  // A delay of zero or less gives a deadline already reached, so run calls the callback on its
  // next look.
  if (after <= Duration::zero()) return now;
  const auto delay = std::chrono::duration_cast<steady_clock::duration>(after);
  // Checked before adding, because an overflowing sum of signed counts cannot be detected
  // afterwards.
  if (now.time_since_epoch() > steady_clock::duration::max() - delay) {
    return steady_clock::time_point::max();
  }
  return now + delay;
}

void ThreadTimer::Arm(Duration after, std::function<void()> fn) {
  std::lock_guard<std::mutex> l(mu_);
  // Dropped while Stop runs, so no thread can be started after Stop has moved thread_ out.
  if (stopping_) return;
  deadline_ = DeadlineAfter(std::chrono::steady_clock::now(), after);
  fn_ = std::move(fn);
  if (!thread_.joinable()) {
    exit_ = false;
    thread_ = std::thread([this] { run(); });
  }
  cv_.notify_all();
}

void ThreadTimer::Stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
    exit_ = true;
    deadline_.reset();
    fn_ = nullptr;
    t = std::move(thread_);
    cv_.notify_all();
  }
  // Joined outside mu_: the callback may be inside Arm, waiting for it.
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> l(mu_);
  stopping_ = false;
}

void ThreadTimer::run() {
  std::unique_lock<std::mutex> l(mu_);
  while (!exit_) {
    if (!deadline_) {
      cv_.wait(l);
      continue;
    }
    if (std::chrono::steady_clock::now() < *deadline_) {
      cv_.wait_until(l, *deadline_);
      continue;  // woken early, re-armed or stopped: look again
    }
    // The callback and deadline are taken out before unlocking, so an Arm made from inside fn sets
    // a fresh deadline that the loop then waits for, rather than one this pass clears.
    std::function<void()> fn = std::move(fn_);
    fn_ = nullptr;
    deadline_.reset();
    l.unlock();
    if (fn) fn();
    fn = nullptr;  // released before the lock is taken again
    l.lock();
  }
}

}  // namespace voxil::sdk
