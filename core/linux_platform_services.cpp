// The POSIX system platform: clock_nanosleep on the monotonic clock, the
// calling thread's timer slack and scheduling policy. The platform-neutral
// part of the seam (the sleep deadline rule) is in platform_services.cpp.

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/pattern_clock.h"
#include "core/platform_services.h"
#include "core/realtime_broker.h"

namespace core {
namespace {

// The last stretch before a pattern deadline is spun rather than slept: a
// wake-up from clock_nanosleep comes 50-250 us late on a quiet machine and
// milliseconds late under load, a spin ends within a few us of its target.
// Even at SCHED_FIFO a wake-up on a busy virtual machine came more than 1 ms
// late in about one phase in ten (the host has to run the sleeping vCPU
// again): with 1 ms spun, phase errors had p90 27-320 us under a 4-job build;
// with 2 ms, p90 2-4 us. 2 ms costs about 2 ms of CPU per phase (6 ms per
// fast init, 20 ms per 2 s 5-baud address) and changes nothing on a quiet
// machine.
constexpr std::int64_t kSpinNs = 2'000'000;

// A modest real-time priority: above every normal thread, below the kernel's
// interrupt threads and the audio servers' typical ones.
constexpr int kPatternPriority = 10;

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// std::chrono::steady_clock is CLOCK_MONOTONIC here: the same time points.
Time ToTime(std::int64_t ns) { return Time(std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(ns))); }
std::int64_t ToNs(Time t) { return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count(); }

void SleepToNs(std::int64_t end_ns) {
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(end_ns / 1'000'000'000);
  deadline.tv_nsec = static_cast<long>(end_ns % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

// Sleeps to kSpinNs before the deadline, then spins on the clock to it.
void SleepThenSpinToNs(std::int64_t end_ns) {
  if (end_ns - MonotonicNs() > kSpinNs) SleepToNs(end_ns - kSpinNs);
  while (MonotonicNs() < end_ns) {
  }
}

// Touches the stack the pattern will use, so that no page fault lands inside
// a phase (locking the whole program's memory would need a privilege).
[[gnu::noinline]] void PrefaultStack() {
  volatile char stack[32 * 1024];
  std::memset(const_cast<char*>(stack), 0, sizeof stack);
}

// Timer slack and scheduling policy belong to a thread, so the nesting count
// and what to restore do too: a resolution begun on one thread can neither be
// ended nor disturbed by another, even through a reference to the shared
// platform.
struct ThreadTimerState {
  int depth = 0;
  int saved_slack = 0;
  // The slack to put back once the resolution is withdrawn: put back at the
  // thread's next call here, not in TimeEndPeriod itself, so that nothing
  // but the start request's write stands between the high phase's deadline
  // and its first byte. Only sleeps feel the slack, and each puts it back
  // before it sleeps.
  bool slack_restore_pending = false;
  int priority_depth = 0;
  int priority_saved_slack = 0;  // the kernel zeroes an RT thread's slack
  bool realtime = false;  // SCHED_FIFO taken for this pattern
  bool broker_asked = false;  // the broker was asked for this pattern
  // The thread's policy as its first pattern found it was not SCHED_OTHER
  // (started under chrt): it is the operator's, and left alone for good.
  bool policy_seen = false;
  bool policy_not_ours = false;
  int saved_policy = SCHED_OTHER;
  sched_param saved_param{};
  PatternClock clock;
};

ThreadTimerState& ThisThread() {
  thread_local ThreadTimerState state;
  return state;
}

bool IsRealtimePolicy(int policy) {
  policy &= ~SCHED_RESET_ON_FORK;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

// After the kernel refused: the broker (RealtimeKit on a desktop), if one is
// set, may grant this thread a real-time policy (RealtimeKit's is SCHED_RR,
// as good as FIFO for the one thread making the edges). Only the thread's
// own policy afterwards is believed, and looked at again after the pattern
// whatever the broker said (a grant may land after a timed-out call).
bool AskBroker(int priority, ThreadTimerState& state) {
  RealtimeBroker* broker = CurrentRealtimeBroker();
  if (broker == nullptr) return false;
  state.broker_asked = true;
  if (!broker->MakeThreadRealtime(static_cast<std::uint64_t>(gettid()), priority)) return false;
  return IsRealtimePolicy(sched_getscheduler(0));
}

// SCHED_FIFO for the calling thread where the process may have it (root,
// CAP_SYS_NICE or RLIMIT_RTPRIO above 0), else from the broker when the
// caller may wait for it; reset on fork, so nothing the program starts
// inherits it. Refused: the pattern runs as it is.
bool TakeRealtime(ThreadTimerState& state, bool may_ask_broker) {
  // Asked of the kernel each time: the C library's pthread_getschedparam
  // keeps what it read first and would miss a broker's grant since.
  state.saved_policy = sched_getscheduler(0);
  if (state.saved_policy < 0 || sched_getparam(0, &state.saved_param) != 0) {
    state.saved_policy = SCHED_OTHER;
    state.saved_param = sched_param{};
    return false;
  }
  if (!state.policy_seen) {
    state.policy_seen = true;
    state.policy_not_ours = (state.saved_policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER;
  }
  if (state.policy_not_ours) return false;
  if (IsRealtimePolicy(state.saved_policy)) {
    // A broker's grant that came after an earlier pattern had ended: use it
    // for this one, and go back to the normal policy after it.
    state.saved_policy = SCHED_OTHER;
    state.saved_param = sched_param{};
    return true;
  }
  int priority = kPatternPriority;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur > 0 && limit.rlim_cur < static_cast<rlim_t>(priority)) {
    priority = static_cast<int>(limit.rlim_cur);
  }
  sched_param param{};
  param.sched_priority = priority;
  // sched_setscheduler(0, ...) acts on the calling thread on Linux.
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) return true;
  return errno == EPERM && may_ask_broker && AskBroker(priority, state);
}

void DropRealtime(ThreadTimerState& state) {
  // Without CAP_SYS_NICE a thread may not clear reset-on-fork (EPERM), and
  // RLIMIT_RTPRIO and the broker leave it set: then keep it.
  if (sched_setscheduler(0, state.saved_policy, &state.saved_param) != 0) {
    sched_setscheduler(0, state.saved_policy | SCHED_RESET_ON_FORK, &state.saved_param);
  }
}

class PosixPlatform final : public PlatformServices {
 public:
  void Sleep(std::uint32_t ms) override { SleepMs(ms); }
  void SleepEx(std::uint32_t ms) override { SleepMs(ms); }

  // Linux timers need no resolution request; the thread's timer slack
  // (50 us by default) is what lengthens short sleeps, so hold it at its
  // least (1 ns) while a pulse pattern is being made.
  void TimeBeginPeriod(std::uint32_t) override {
    auto& state = ThisThread();
    if (state.depth++ != 0) return;
    RestoreSlack(state);
    state.saved_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    PrefaultStack();
    state.clock.Start(ToTime(MonotonicNs()));
  }
  void TimeEndPeriod(std::uint32_t) override {
    auto& state = ThisThread();
    if (state.depth == 0 || --state.depth != 0) return;
    state.clock.Stop();
    state.slack_restore_pending = true;
  }

  [[nodiscard]] Time Now() const override { return ToTime(MonotonicNs()); }
  void SleepUntil(Time deadline) override {
    RestoreSlack(ThisThread());
    const std::int64_t deadline_ns = ToNs(deadline);
    if (deadline_ns > MonotonicNs()) SleepToNs(deadline_ns);
  }
  void BeginPatternPriority(PriorityRequest request = PriorityRequest::kMayWaitForBroker) override {
    auto& state = ThisThread();
    RestoreSlack(state);
    if (state.priority_depth++ != 0) return;
    state.priority_saved_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    state.realtime = TakeRealtime(state, request == PriorityRequest::kMayWaitForBroker);
  }
  void EndPatternPriority() override {
    auto& state = ThisThread();
    RestoreSlack(state);
    if (state.priority_depth == 0 || --state.priority_depth != 0) return;
    // The thread's own policy is looked at after every pattern, whatever was
    // asked: a broker's grant may land after its call timed out, and a
    // real-time window thread outside a pattern would starve the desktop
    // (and meet RLIMIT_RTTIME in its next long burst).
    const bool realtime_now = !state.policy_not_ours && IsRealtimePolicy(sched_getscheduler(0));
    if (!state.realtime && !state.broker_asked && !realtime_now) return;
    if (realtime_now || state.realtime) DropRealtime(state);
    state.realtime = false;
    state.broker_asked = false;
    if (state.priority_saved_slack > 0) {
      prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(state.priority_saved_slack), 0, 0, 0);
    }
  }
  bool PatternRealtime() const override { return ThisThread().realtime; }

 private:
  // What TimeEndPeriod left to do.
  static void RestoreSlack(ThreadTimerState& state) {
    if (!state.slack_restore_pending) return;
    state.slack_restore_pending = false;
    if (state.saved_slack > 0) {
      prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(state.saved_slack), 0, 0, 0);
    }
  }

  static void SleepMs(std::uint32_t ms) {
    auto& state = ThisThread();
    RestoreSlack(state);
    const std::int64_t now_ns = MonotonicNs();
    if (state.clock.running()) {
      SleepThenSpinToNs(ToNs(state.clock.Next(ToTime(now_ns), ms)));
      return;
    }
    const std::int64_t end_ns = ToNs(SleepDeadline(ToTime(now_ns), ms, state.depth > 0));
    if (end_ns <= now_ns) {
      sched_yield();
      return;
    }
    SleepToNs(end_ns);
  }
};

}  // namespace

PlatformServices& SystemPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace core
