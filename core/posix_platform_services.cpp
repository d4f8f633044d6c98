// The POSIX system platform: clock_nanosleep on the monotonic clock and the
// calling thread's timer slack. The platform-neutral part of the seam (the
// sleep deadline rule and the recording platform) is in platform_services.cpp.

#include <sched.h>
#include <sys/prctl.h>
#include <cerrno>
#include <ctime>

#include "core/platform_services.h"

namespace core {
namespace {

// Timer slack belongs to a thread, so the nesting count and the slack to
// restore do too: a resolution begun on one thread can neither be ended nor
// disturbed by another, even through a reference to the shared platform.
struct ThreadTimerState {
  int depth = 0;
  int saved_slack = 0;
};

ThreadTimerState& ThisThread() {
  thread_local ThreadTimerState state;
  return state;
}

class PosixPlatform final : public PlatformServices {
 public:
  void Sleep(std::uint32_t ms) override { SleepMs(ms, ThisThread().depth > 0); }
  void SleepEx(std::uint32_t ms) override { SleepMs(ms, ThisThread().depth > 0); }

  // Linux timers need no resolution request; the thread's timer slack
  // (50 us by default) is what lengthens short sleeps, so hold it at 1 us
  // while a pulse pattern is being made.
  void TimeBeginPeriod(std::uint32_t) override {
    auto& state = ThisThread();
    if (state.depth++ == 0) {
      state.saved_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
      prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    }
  }
  void TimeEndPeriod(std::uint32_t) override {
    auto& state = ThisThread();
    if (state.depth > 0 && --state.depth == 0 && state.saved_slack > 0) {
      prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(state.saved_slack), 0, 0, 0);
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
};

}  // namespace

PlatformServices& SystemPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace core
