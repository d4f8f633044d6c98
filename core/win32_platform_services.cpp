// The Windows system platform. Outside the wake-up patterns, the system's
// own Sleep and SleepEx (not alertable): the default 15.625 ms tick that the
// POSIX platform imitates is the system's own here. timeBeginPeriod(1) and
// timeEndPeriod(1) go to the multimedia timer as asked, the end at the
// thread's next call here (see ThreadTimerState::ends_owed).
//
// While the resolution is held, sleeps follow the pattern clock
// (core/pattern_clock.h) as on POSIX: each ends at its deadline in the chain,
// reached with a high-resolution waitable timer to shortly before it and a
// spin on QueryPerformanceCounter for the rest. BeginPatternPriority raises
// the calling thread to THREAD_PRIORITY_TIME_CRITICAL (the highest level of a
// normal process, no privilege needed); EndPatternPriority puts it back.
// State is kept per calling thread.

#include <cstdint>
#include <cstring>

#include "core/pattern_clock.h"
#include "core/platform_services.h"

// After the tester's headers: windows.h defines SETDTR, SETBREAK ... as macros.
#include <windows.h>
#include <timeapi.h>

namespace core {
namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// The last stretch before a pattern deadline is spun rather than slept. A
// high-resolution timer (Windows 10 1803 and later) wakes within about
// 0.5 ms; the plain one only on the 1 ms tick that timeBeginPeriod(1) gives.
constexpr std::int64_t kSpinNsHighResolution = 500'000;
constexpr std::int64_t kSpinNsPlain = 2'000'000;

std::int64_t CounterFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);  // never fails since Windows XP
  return frequency.QuadPart;
}

std::int64_t MonotonicNs() {
  static const std::int64_t frequency = CounterFrequency();
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  const std::int64_t seconds = counter.QuadPart / frequency;
  const std::int64_t rest = counter.QuadPart % frequency;
  return seconds * 1'000'000'000 + rest * 1'000'000'000 / frequency;
}

// The performance counter as time points: MinGW's std::chrono::steady_clock
// reads the same counter (winpthreads' CLOCK_MONOTONIC).
Time ToTime(std::int64_t ns) { return Time(std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(ns))); }
std::int64_t ToNs(Time t) { return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count(); }

// Touches the stack the pattern will use, so that no page fault lands inside
// a phase.
[[gnu::noinline]] void PrefaultStack() {
  volatile char stack[32 * 1024];
  std::memset(const_cast<char*>(stack), 0, sizeof stack);
}

// One waitable timer per thread, made on first use.
class ThreadTimer {
 public:
  ThreadTimer() {
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
    high_resolution_ = timer_ != nullptr;
    // Older systems refuse the flag: a plain timer, on the 1 ms tick.
    if (timer_ == nullptr) timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
  ~ThreadTimer() {
    if (timer_ != nullptr) CloseHandle(timer_);
  }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  [[nodiscard]] std::int64_t SpinNs() const {
    return high_resolution_ ? kSpinNsHighResolution : kSpinNsPlain;
  }

  // Blocks until `end_ns` on the monotonic clock (not before it).
  void SleepTo(std::int64_t end_ns) {
    for (;;) {
      const std::int64_t left = end_ns - MonotonicNs();
      if (left <= 0) return;
      LARGE_INTEGER due{};
      due.QuadPart = -((left + 99) / 100);  // relative, in 100 ns units
      if (timer_ == nullptr || !SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
        ::Sleep(static_cast<DWORD>((left + 999'999) / 1'000'000));
        continue;
      }
      WaitForSingleObject(timer_, INFINITE);
    }
  }

 private:
  HANDLE timer_ = nullptr;
  bool high_resolution_ = false;
};

struct ThreadTimerState {
  int depth = 0;
  // timeEndPeriod calls owed: made at the thread's next call here, not in
  // TimeEndPeriod itself, so that nothing but the start request's write
  // stands between the high phase's deadline and its first byte.
  int ends_owed = 0;
  int priority_depth = 0;
  bool raised = false;  // the priority was raised for this pattern
  int saved_priority = THREAD_PRIORITY_NORMAL;
  PatternClock clock;
  ThreadTimer timer;
};

ThreadTimerState& ThisThread() {
  thread_local ThreadTimerState state;
  return state;
}

class Win32Platform final : public PlatformServices {
 public:
  void Sleep(std::uint32_t ms) override {
    PayEnds();
    if (!PatternSleep(ms)) ::Sleep(ms);
  }
  void SleepEx(std::uint32_t ms) override {
    PayEnds();
    if (!PatternSleep(ms)) (void)::SleepEx(ms, FALSE);
  }

  void TimeBeginPeriod(std::uint32_t ms) override {
    PayEnds();
    (void)timeBeginPeriod(ms);
    auto& state = ThisThread();
    if (state.depth++ != 0) return;
    PrefaultStack();
    state.clock.Start(ToTime(MonotonicNs()));
  }
  void TimeEndPeriod(std::uint32_t /*ms*/) override {
    auto& state = ThisThread();
    // Only a begin made on this thread is ended, and only its own period:
    // an unmatched end would take away another thread's resolution.
    if (state.depth == 0) return;
    if (--state.depth == 0) state.clock.Stop();
    ++state.ends_owed;  // always 1 ms here: the only period asked for
  }

  [[nodiscard]] Time Now() const override { return ToTime(MonotonicNs()); }
  void SleepUntil(Time deadline) override {
    PayEnds();
    ThisThread().timer.SleepTo(ToNs(deadline));
  }

  // Raising the own thread's priority is immediate here: no broker.
  void BeginPatternPriority(PriorityRequest /*request*/ = PriorityRequest::kMayWaitForBroker) override {
    PayEnds();
    auto& state = ThisThread();
    if (state.priority_depth++ != 0) return;
    const HANDLE self = GetCurrentThread();
    state.saved_priority = GetThreadPriority(self);
    state.raised = state.saved_priority != THREAD_PRIORITY_ERROR_RETURN &&
                   state.saved_priority < THREAD_PRIORITY_TIME_CRITICAL &&
                   SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL);
  }
  void EndPatternPriority() override {
    PayEnds();
    auto& state = ThisThread();
    if (state.priority_depth == 0 || --state.priority_depth != 0) return;
    if (!state.raised) return;
    SetThreadPriority(GetCurrentThread(), state.saved_priority);
    state.raised = false;
  }
  bool PatternRealtime() const override { return ThisThread().raised; }

 private:
  // The timeEndPeriod calls TimeEndPeriod left to make.
  static void PayEnds() {
    auto& state = ThisThread();
    for (; state.ends_owed > 0; --state.ends_owed) (void)timeEndPeriod(1);
  }

  // Under the resolution: to the chained deadline, timer then spin. False
  // outside a pattern.
  static bool PatternSleep(std::uint32_t ms) {
    auto& state = ThisThread();
    if (!state.clock.running()) return false;
    const std::int64_t end_ns = ToNs(state.clock.Next(ToTime(MonotonicNs()), ms));
    if (end_ns - MonotonicNs() > state.timer.SpinNs()) state.timer.SleepTo(end_ns - state.timer.SpinNs());
    while (MonotonicNs() < end_ns) {
    }
    return true;
  }
};

}  // namespace

PlatformServices& SystemPlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace core
