// A timerfd in the window thread's poll set: the kernel's high-resolution
// timer wakes the event loop at the deadline itself.
#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>

#include "console/deadline_waker.h"

namespace console {
namespace {

// std::chrono::steady_clock is CLOCK_MONOTONIC on Linux.
timespec MonotonicTime(DeadlineWaker::Clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  // A zero value disarms a timerfd: a deadline at the clock's origin is long past anyway.
  if (ts.tv_sec == 0 && ts.tv_nsec == 0) ts.tv_nsec = 1;
  return ts;
}

class TimerFdWaker final : public DeadlineWaker {
 public:
  TimerFdWaker(int fd, QObject* parent) : fd_(fd), notifier_(fd, QSocketNotifier::Read, parent) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] {
      std::uint64_t expirations = 0;
      // Nothing to read after a Cancel or a new deadline that raced the wake.
      if (::read(fd_, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations)) return;
      if (OnWake) OnWake();
    });
  }
  ~TimerFdWaker() override {
    notifier_.setEnabled(false);
    ::close(fd_);
  }
  TimerFdWaker(const TimerFdWaker&) = delete;
  TimerFdWaker& operator=(const TimerFdWaker&) = delete;

  void WakeAt(Clock::time_point deadline) override {
    itimerspec when{};
    when.it_value = MonotonicTime(deadline);
    // Setting the timer also clears an expiration not yet read.
    (void)::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr);
  }
  void Cancel() override {
    const itimerspec off{};
    (void)::timerfd_settime(fd_, 0, &off, nullptr);
  }

 private:
  int fd_;
  QSocketNotifier notifier_;
};

}  // namespace

std::unique_ptr<DeadlineWaker> MakeDeadlineWaker(QObject* parent) {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return MakeQtDeadlineWaker(parent);
  return std::make_unique<TimerFdWaker>(fd, parent);
}

}  // namespace console
