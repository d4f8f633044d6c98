#include "headless/event_loop.h"

#include <algorithm>
#include <memory>

namespace headless {

class SystemEventLoop::Waker final : public core::DeadlineWaker {
 public:
  explicit Waker(SystemEventLoop& loop) : loop_(loop) { loop_.wakers_.push_back(this); }
  ~Waker() override { std::erase(loop_.wakers_, this); }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  void WakeAt(Clock::time_point deadline) override { deadline_ = deadline; }
  void Cancel() override { deadline_ = Clock::time_point::max(); }

  Clock::time_point deadline_ = Clock::time_point::max();

 private:
  SystemEventLoop& loop_;
};

void SystemEventLoop::Post(std::function<void()> work) {
  {
    const std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  posted_.notify_one();
}

core::DeadlineWakerFactory SystemEventLoop::Wakers() {
  return [this] { return std::make_unique<Waker>(*this); };
}

SystemEventLoop::Clock::time_point SystemEventLoop::NextDeadline() const {
  Clock::time_point next = Clock::time_point::max();
  for (const Waker* w : wakers_) next = std::min(next, w->deadline_);
  return next;
}

// The earliest due waker first; what it runs may arm, cancel or remove any.
void SystemEventLoop::FireDue() {
  for (;;) {
    const Clock::time_point now = Clock::now();
    const auto due = std::min_element(wakers_.begin(), wakers_.end(),
                                      [](const Waker* a, const Waker* b) { return a->deadline_ < b->deadline_; });
    if (due == wakers_.end() || (*due)->deadline_ > now) return;
    Waker& w = **due;
    w.deadline_ = Clock::time_point::max();
    if (w.OnWake) w.OnWake();
  }
}

// One item at a time from the front, so that a pump nested in an item runs
// the next ones in the order they were posted.
void SystemEventLoop::RunPending() {
  std::size_t count = 0;
  {
    const std::lock_guard lock(mutex_);
    count = work_.size();
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::function<void()> work;
    {
      const std::lock_guard lock(mutex_);
      if (work_.empty()) return;
      work = std::move(work_.front());
      work_.pop_front();
    }
    work();
  }
}

bool SystemEventLoop::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  for (;;) {
    FireDue();
    RunPending();
    if (done()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    const Clock::time_point until = std::min(deadline, NextDeadline());
    std::unique_lock lock(mutex_);
    if (work_.empty()) posted_.wait_until(lock, until, [this] { return !work_.empty(); });
  }
}

}  // namespace headless
