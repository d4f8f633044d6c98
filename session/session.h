#pragma once
// One tester session, without a window: the link to the K-line and its
// opening on demand, the receive buffers RxRaw and RxHex filled by response
// capture, requests sent from the request list or as text and their replies
// as frames (the current Exchange), the wake-ups and their analysis in the
// line trace, and polling the request list on the cycle timer. Its owner
// (the window, a test, a batch run) answers what it must read at the moment
// of use (session/session_owner.h) and observes what happened
// (session/session_events.h).
//
// Threads: everything runs on the owner's thread, which plays the window
// thread: it runs the link's queue (its message loop, or ProcessMessages
// inside a wait) and the wakers of the cycle timer and the analysis delay.
// Nothing here takes a lock; the link's own threads stay inside the link.
//
// Errors: a member called for an operator's action raises what that action
// raises in the window's error box (serial::ECommsError for a port that
// cannot be opened, init::RangeCheckError for a time out of range), after
// leaving the line idle. Nothing else is raised.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/deadline_waker.h"
#include "core/platform_services.h"
#include "core/receive_buffers.h"
#include "core/request_sender.h"
#include "init/pattern_timing.h"
#include "session/cycle_timer.h"
#include "session/exchange.h"
#include "session/link.h"
#include "session/session_events.h"
#include "session/session_owner.h"
#include "session/wakeup_verdict.h"
#include "trace/line_trace.h"

namespace session {

struct SessionServices {
  // Sleeps, the pattern clock and the clock received data is stamped on;
  // nullptr: the system's.
  core::PlatformServices* platform = nullptr;
  // Wakers for the owner's thread: the cycle timer's (as precise as the
  // system allows) and those that delay a wake-up's analysis and the end of
  // a frame that waits for a pause (any will do; empty: more of the cycle
  // timer's). Required.
  core::DeadlineWakerFactory cycle_waker;
  core::DeadlineWakerFactory delay_waker;
  // Capacity of the line trace's ring, in events.
  std::size_t trace_capacity = trace::kDefaultTraceCapacity;
};

class Session {
 public:
  Session(std::unique_ptr<Link> link, SessionOwner& owner, const SessionServices& services);
  // Closes the link; tells no observer.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Observers are told in the order added; neither add nor remove one while
  // the session tells them something.
  void AddObserver(SessionEvents& observer);
  void RemoveObserver(SessionEvents& observer);

  [[nodiscard]] Link& link() { return *link_; }
  [[nodiscard]] const Link& link() const { return *link_; }
  [[nodiscard]] core::PlatformServices& Platform() const { return platform_; }

  // --- The link -------------------------------------------------------
  [[nodiscard]] bool IsOpen() const { return link_->IsOpen(); }
  // Opens the link on the owner's port unless it is open ("OpenPort", and
  // every send or wake-up that finds it closed); serial::ECommsError passes
  // out. PortOpened follows a fresh open.
  void EnsurePortOpen();
  // "Close": the pending wake-up analysis is made, then the link closed.
  // True when it was open.
  bool Close();
  // The window closes: polling stops, the analysis is made, the link closed.
  void Shutdown();

  // --- Requests ---------------------------------------------------------
  // SendHexCommand with request row `index` (its first 255 characters, as
  // the owner gives it), noted in the trace; a new exchange begins.
  core::SendOutcome SendRequestRow(int index, bool with_checksum);
  // SendHexCommand with `text` (cut to 255), not from a row: what a caller
  // without a request list sends. Its reply comes as FrameReceived events
  // and in CurrentExchange() (Frames(), Reply()) until the next request.
  core::SendOutcome SendRequest(std::string_view text, bool with_checksum);
  // The current exchange: the last request sent and what came back since.
  [[nodiscard]] const Exchange& CurrentExchange() const { return exchange_; }

  // Response capture for one chunk, as the link delivers it; `arrival` on
  // the platform's clock.
  void HandleChunk(const std::uint8_t* bytes, std::size_t count, core::Time arrival);
  // The same, arrived now.
  void HandleChunk(const std::uint8_t* bytes, std::size_t count);

  // RxRaw and RxHex.
  [[nodiscard]] core::ReceiveBuffers& Buffers() { return rx_; }

  // --- Wake-ups -----------------------------------------------------------
  // "FastInit+Init": the start request converted, the port opened if closed,
  // the pattern, then the request.
  void FastInit();
  // The fast initialisation's pattern alone, on the open link.
  void FastInitWakeup();
  // "5Baud": the address pattern and the key-byte handshake.
  void FiveBaudInit();
  // FastInit and FiveBaudInit: when the machine stalled the pattern (a phase off its
  // set time by more than the standard allows, init::StalledPhases) and the
  // ECU did not answer all the same, the session waits the ECU's idle time
  // W5 (handling messages) and makes the wake-up again, at most
  // kWakeupRetries times, saying so in the log (WakeupLogLine) and to its
  // observers (WakeupRetried). kWakeupIdle after the last attempt ends,
  // its verdict follows (WakeupVerdictMade).
  static constexpr int kWakeupRetries = 2;
  static constexpr std::chrono::milliseconds kWakeupIdle{300};
  // The measured phases of the last pattern made; empty before the first.
  [[nodiscard]] const init::PatternTiming& LastPatternTiming() const { return last_pattern_timing_; }

  // --- Polling ------------------------------------------------------------
  // "SendC": flips polling. Off: the cycle timer stops and requests still
  // waiting for the line are dropped. On: the timer starts with the owner's
  // interval; a negative one raises init::RangeCheckError and leaves polling
  // on but halted.
  void SwitchPolling();
  // Whether the last SwitchPolling switched polling on (CyclicOn).
  [[nodiscard]] const bool& CyclicOn() const { return cyclic_on_; }
  // Polling is on and not halted: the cycle timer runs, or a tick is at work
  // (its timer stopped only until the tick's send is made).
  [[nodiscard]] bool PollingRuns() const { return cyclic_on_ && (cycle_timer_.Enabled() || ticking_); }
  // One tick of the cycle timer: the selection moves one row on (wrapping)
  // and that row is sent with the owner's checksum choice; the timer starts
  // again after it. While the link awaits a reply (Link::AwaitsReply) the
  // tick sends nothing and the timer starts again. A send that cannot open the port raises past the
  // restart, so polling halts. The owner binds PollTimer().OnTimer to call
  // this, with its own handling of what it raises.
  void PollTick();
  // The cycle timer; every received chunk and line event restarts it while
  // it runs.
  [[nodiscard]] CycleTimer& PollTimer() { return cycle_timer_; }

  // --- The line trace -----------------------------------------------------
  [[nodiscard]] trace::LineTraceRecorder& LineTrace() { return line_trace_; }

 private:
  class Listener;
  class Capture;
  class WakeSupport;
  class TracedWakeup;

  // The trace's time base is the platform's clock, the one received data is
  // stamped on and the wake-ups wait on.
  class PlatformTraceClock final : public trace::TraceClock {
   public:
    explicit PlatformTraceClock(core::PlatformServices& platform) : platform_(&platform) {}
    [[nodiscard]] core::Time Now() const override { return platform_->Now(); }
    [[nodiscard]] std::chrono::system_clock::time_point Wall() const override {
      return trace::SteadyTraceClock().Wall();
    }

   private:
    core::PlatformServices* platform_;
  };

  template <typename Event>
  void Tell(Event&& event) {
    for (SessionEvents* observer : observers_) event(*observer);
  }
  void Wake(const WakeRequest& request, trace::TraceWakeup kind);
  // One attempt of a wake-up; its facts wait in pending_facts_ for the
  // verdict.
  WakeResult WakeOnce(const WakeRequest& request, trace::TraceWakeup kind, int attempt);
  // Handles messages and sleeps in steps of 1 ms until `how_long` has passed
  // or `done()`.
  void WaitHandlingMessages(core::Duration how_long, const std::function<bool()>& done);
  void SetLastPatternTiming(const init::PatternTiming& timing);
  // Ends the current exchange (its last frame told) and begins another.
  void BeginExchange(const core::ByteString& request, int row);
  void TellFrames(std::size_t made);
  // `tell`: the verdict goes to the observers (not when another attempt of
  // the same wake-up follows).
  void FinishWakeupAnalysis(bool tell = true);
  void ScheduleWakeupAnalysis(std::int64_t index);
  core::SendOutcome Send(std::string_view text, bool with_checksum, int row, bool direct = false);
  core::SendOutcome SendRow(int index, bool with_checksum, bool direct);

  SessionOwner& owner_;
  core::PlatformServices& platform_;
  PlatformTraceClock trace_clock_;
  trace::LineTraceRecorder line_trace_;
  std::vector<SessionEvents*> observers_;
  core::ReceiveBuffers rx_;
  LinkAbilities abilities_;
  Exchange exchange_;
  core::Duration byte_time_{0};  // one byte at the open port's rate
  CycleTimer cycle_timer_;
  bool cyclic_on_ = false;
  bool ticking_ = false;  // within PollTick
  init::PatternTiming last_pattern_timing_;
  std::int64_t analysis_due_for_ = -1;        // trace index of the wake-up awaiting its analysis
  std::int64_t analysis_scheduled_for_ = -1;  // the one the delay waker is set for
  std::unique_ptr<core::DeadlineWaker> analysis_waker_;
  // What is known of the wake-up awaiting its analysis, and whether the
  // current exchange answers its start or session request.
  std::optional<WakeupFacts> pending_facts_;
  bool exchange_answers_wakeup_ = false;
  std::unique_ptr<core::DeadlineWaker> frame_waker_;  // a frame's pause
  std::unique_ptr<Listener> listener_;
  // Last: it goes first, so that its threads end before what they report to.
  std::unique_ptr<Link> link_;
};

}  // namespace session
