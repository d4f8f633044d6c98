#pragma once
// Someone outside the process who may grant real-time scheduling to one of
// its threads when the kernel refuses the process itself (no CAP_SYS_NICE,
// RLIMIT_RTPRIO 0): on a Linux desktop the RealtimeKit service on the system
// bus (app/realtime_kit.h). Core knows only this interface, so it stays free
// of any bus library.

#include <cstdint>

namespace core {

class RealtimeBroker {
 public:
  virtual ~RealtimeBroker() = default;
  // Asks that the thread `thread_id` (a kernel thread id of this process, as
  // gettid() gives it) be scheduled real-time at `priority` (1..99; the
  // broker may lower it to its own ceiling). Blocks until the answer comes,
  // at most a few hundred ms. True when the broker says it granted; the
  // caller checks the thread's policy itself, since only that counts.
  // Called on the thread about to make a wake-up pattern (the window
  // thread), one call at a time.
  [[nodiscard]] virtual bool MakeThreadRealtime(std::uint64_t thread_id, int priority) = 0;
};

// The broker the system platform asks after the kernel refused the pattern
// priority (core/platform_services.h); nullptr (the default) asks no one.
// Set it once at start-up, before the first pattern, and keep it alive until
// it is reset to nullptr after the last one: the platform reads the pointer
// on every refused pattern, from whichever thread makes it.
void SetRealtimeBroker(RealtimeBroker* broker);
[[nodiscard]] RealtimeBroker* CurrentRealtimeBroker();

// Sets a broker (or none) for its own lifetime, then none again.
class ScopedRealtimeBroker {
 public:
  explicit ScopedRealtimeBroker(RealtimeBroker* broker) { SetRealtimeBroker(broker); }
  ~ScopedRealtimeBroker() { SetRealtimeBroker(nullptr); }
  ScopedRealtimeBroker(const ScopedRealtimeBroker&) = delete;
  ScopedRealtimeBroker& operator=(const ScopedRealtimeBroker&) = delete;
};

}  // namespace core
