#pragma once
// Millisecond sleeps and the 1 ms timer-resolution request, behind one seam so
// that the wake-up patterns can be checked exactly, without waiting, by a
// recorder. The system platform keeps its state per calling thread (timer
// slack is a per-thread setting); the wake-ups call it from the window thread.

#include <cstdint>

#include "core/clock.h"
#include "core/pattern_clock.h"

namespace core {

// The platform's clock (MonotonicClock::Now) is the time base of the pattern
// deadlines and of the received chunks' arrival stamps, which the serial
// component's reader takes with it.
class PlatformServices : public MonotonicClock {
 public:
  virtual ~PlatformServices() = default;
  // Plain sleep of `ms` milliseconds (0 yields the rest of the time slice).
  virtual void Sleep(std::uint32_t ms) = 0;
  // Non-alertable sleep; on POSIX the same as Sleep.
  virtual void SleepEx(std::uint32_t ms) = 0;
  // Ask for / withdraw a timer resolution of `ms` (always 1 here). Calls nest.
  virtual void TimeBeginPeriod(std::uint32_t ms) = 0;
  virtual void TimeEndPeriod(std::uint32_t ms) = 0;

  // std::chrono::steady_clock unless overridden.
  [[nodiscard]] Time Now() const override;
  // Sleeps until `deadline` on that clock, with no tick rounding; returns at
  // once when it has passed.
  virtual void SleepUntil(Time deadline);
  // Real-time priority for the calling thread around one wake-up pattern,
  // from before its first edge until its last byte is on the line. Calls
  // nest; where the system refuses the priority the pattern runs as it is.
  // No system call of the tester's own timing model: the recorder does not
  // log them. kNow is for a caller whose deadline is near (a 5-baud answer
  // due within W4): it takes what the process may take itself and asks no
  // broker outside it, whose answer takes tens of ms (RealtimeKit asks
  // polkit every time).
  enum class PriorityRequest { kMayWaitForBroker, kNow };
  virtual void BeginPatternPriority(PriorityRequest /*request*/ = PriorityRequest::kMayWaitForBroker) {}
  virtual void EndPatternPriority() {}
  // Whether the calling thread holds that priority now; false outside a
  // pattern and where it was refused (the timing is then best effort).
  [[nodiscard]] virtual bool PatternRealtime() const { return false; }
};

// The operating system's services: clock_nanosleep on the monotonic clock to
// an absolute deadline (EINTR does not shorten a sleep). One file per system
// (posix_platform_services.cpp, ...), chosen by CMake.
//
// While the 1 ms resolution is held, sleeps follow the pattern clock
// (core/pattern_clock.h): each ends at its deadline in the chain, reached by
// sleeping to shortly before it and spinning the rest, with the thread's
// timer slack at its minimum. TimeEndPeriod stops the chain at once and
// leaves the rest of the undoing (the slack, Windows' timeEndPeriod) to the
// thread's next call here, so that nothing but the start request's write
// stands between the high phase's deadline and its byte. BeginPatternPriority
// takes SCHED_FIFO (reset on fork) where the process may, EndPatternPriority
// drops it. State is kept per calling thread.
//
// Sleeps run at two speeds. While a 1 ms resolution is requested (the wake-up pulse patterns) a sleep
// lasts what it asks, with the thread's timer slack lowered to 1 us. Without
// the request a sleep ends on the next tick of the default 15.625 ms system
// timer: that is what gives the 5-baud handshake's 201 polls of "Sleep 1" the
// two to three seconds a real ECU needs for its sync byte (the 200 ms stop
// bit plus W1 of up to 300 ms), instead of 213 ms.
PlatformServices& SystemPlatform();

inline constexpr Duration kDefaultTimerTick = std::chrono::microseconds(15'625);

// When a sleep of `ms` that starts at `now` ends: `now + ms` with the fine
// resolution, else the first default tick (counted from the clock's origin)
// at or after it.
[[nodiscard]] Time SleepDeadline(Time now, std::uint32_t ms, bool fine_resolution);

}  // namespace core
