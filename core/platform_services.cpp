#include "core/platform_services.h"

#include <sched.h>
#include <sys/prctl.h>
#include <cerrno>
#include <ctime>

namespace core {
namespace {

class PosixPlatform final : public PlatformServices {
 public:
  void Sleep(std::uint32_t ms) override { SleepMs(ms, depth_ > 0); }
  void SleepEx(std::uint32_t ms) override { SleepMs(ms, depth_ > 0); }

  // Linux timers need no resolution request; the thread's timer slack
  // (50 us by default) is what lengthens short sleeps, so hold it at 1 us
  // while a pulse pattern is being made.
  void TimeBeginPeriod(std::uint32_t) override {
    if (depth_++ == 0) {
      saved_slack_ = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
      prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    }
  }
  void TimeEndPeriod(std::uint32_t) override {
    if (depth_ > 0 && --depth_ == 0 && saved_slack_ > 0) {
      prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_slack_), 0, 0, 0);
    }
  }

 private:
  static void SleepMs(std::uint32_t ms, bool fine_resolution) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    const std::int64_t end_ns = SleepDeadlineNs(now_ns, ms, fine_resolution);
    if (end_ns <= now_ns) {
      sched_yield();
      return;
    }
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(end_ns / 1'000'000'000);
    deadline.tv_nsec = static_cast<long>(end_ns % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
  }

  int depth_ = 0;  // window thread only
  int saved_slack_ = 0;
};

}  // namespace

std::int64_t SleepDeadlineNs(std::int64_t now_ns, std::uint32_t ms, bool fine_resolution) {
  const std::int64_t end = now_ns + static_cast<std::int64_t>(ms) * 1'000'000;
  if (fine_resolution || ms == 0) return end;
  return (end + kDefaultTimerTickNs - 1) / kDefaultTimerTickNs * kDefaultTimerTickNs;
}

PlatformServices& SystemPlatform() {
  static PosixPlatform platform;
  return platform;
}

void RecordingPlatform::Sleep(std::uint32_t ms) {
  Note("Sleep " + std::to_string(ms));
  if (on_sleep) on_sleep(ms);
}

void RecordingPlatform::SleepEx(std::uint32_t ms) {
  Note("SleepEx " + std::to_string(ms));
  if (on_sleep) on_sleep(ms);
}

void RecordingPlatform::TimeBeginPeriod(std::uint32_t ms) {
  ++resolution_depth;
  Note("timeBeginPeriod " + std::to_string(ms));
}

void RecordingPlatform::TimeEndPeriod(std::uint32_t ms) {
  --resolution_depth;
  Note("timeEndPeriod " + std::to_string(ms));
}

}  // namespace core
