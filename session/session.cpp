#include "session/session.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>

#include "core/response_capture.h"
#include "init/range_check_error.h"
#include "init/wakeup_analysis.h"

namespace session {

namespace {

// How long after a wake-up ends its analysis is made: the ECU's answer to
// the last request of the sequence (P2 max 50 ms) is in by then.
constexpr int kAnalysisDelayMs = 300;

std::unique_ptr<core::DeadlineWaker> MakeWaker(const core::DeadlineWakerFactory& factory) {
  std::unique_ptr<core::DeadlineWaker> waker = factory ? factory() : nullptr;
  if (!waker) throw std::invalid_argument("a session needs deadline wakers");
  return waker;
}

// The platform's sleeps, with the pulse pattern's steps (the sleeps under
// the 1 ms resolution) noted in the line trace. The polls' sleeps outside the
// pattern are left out: the trace shows them as the traffic they wait for.
class TracedPlatform final : public core::PlatformServices {
 public:
  TracedPlatform(core::PlatformServices& inner, trace::LineTraceRecorder& trace) : inner_(inner), trace_(trace) {}
  ~TracedPlatform() override { trace_.FlushStep(); }
  TracedPlatform(const TracedPlatform&) = delete;
  TracedPlatform& operator=(const TracedPlatform&) = delete;
  void Sleep(std::uint32_t ms) override {
    if (fine_ > 0) trace_.Step("sleep " + std::to_string(ms) + " ms");
    inner_.Sleep(ms);
  }
  void SleepEx(std::uint32_t ms) override {
    if (fine_ > 0) trace_.Step("sleep " + std::to_string(ms) + " ms");
    inner_.SleepEx(ms);
  }
  void TimeBeginPeriod(std::uint32_t ms) override {
    inner_.TimeBeginPeriod(ms);
    ++fine_;
    trace_.Step("timer resolution " + std::to_string(ms) + " ms");
  }
  // The start request's write follows at once: noted with its time, recorded
  // after the write.
  void TimeEndPeriod(std::uint32_t ms) override {
    inner_.TimeEndPeriod(ms);
    --fine_;
    trace_.StepLater("timer resolution back");
  }
  // The pattern clock, the waits to a deadline and the priority are the
  // inner platform's own.
  [[nodiscard]] core::Time Now() const override { return inner_.Now(); }
  void SleepUntil(core::Time deadline) override {
    trace_.FlushStep();
    inner_.SleepUntil(deadline);
  }
  void BeginPatternPriority(PriorityRequest request = PriorityRequest::kMayWaitForBroker) override {
    trace_.FlushStep();
    inner_.BeginPatternPriority(request);
  }
  void EndPatternPriority() override {
    inner_.EndPatternPriority();
    trace_.FlushStep();
  }
  bool PatternRealtime() const override { return inner_.PatternRealtime(); }

 private:
  core::PlatformServices& inner_;
  trace::LineTraceRecorder& trace_;
  int fine_ = 0;
};

}  // namespace

// What the link tells the session.
class Session::Listener final : public LinkListener {
 public:
  explicit Listener(Session& session) : s_(session) {}
  void Received(const ReceivedData& data) override { s_.HandleChunk(data.bytes, data.count, data.arrival); }
  void LineActivity() override {
    s_.cycle_timer_.RestartIfRunning();
    s_.Tell([](SessionEvents& o) { o.LineActivity(); });
  }
  // From when the line showed it, not when this thread got to it.
  void LineActivityAt(core::Time at) override {
    s_.cycle_timer_.RestartIfRunning(at);
    s_.Tell([](SessionEvents& o) { o.LineActivity(); });
  }
  void LineError(std::uint32_t error_flags) override {
    s_.Tell([&](SessionEvents& o) { o.LineError(error_flags); });
  }
  // Let go of a port that went away, so that the next open opens it afresh
  // once it is back.
  void HungUp(int os_error) override {
    s_.Tell([&](SessionEvents& o) { o.HungUp(os_error); });
    s_.link_->Close();
    s_.Tell([](SessionEvents& o) { o.PortClosed(); });
  }
  void PortShared(const std::string& who) override {
    s_.Tell([&](SessionEvents& o) { o.PortShared(who); });
  }
  void Notice(const std::string& text, bool error) override {
    s_.line_trace_.Note(text);
    s_.Tell([&](SessionEvents& o) { o.LinkNotice(text, error); });
  }

 private:
  Session& s_;
};

// Response capture's view: the owner's request list, the observers for the
// log and the reply row. The reply list's own rule (which rows exist) is the
// observer's, so every reply is told.
class Session::Capture final : public core::CaptureWindow {
 public:
  Capture(Session& session, const ReceivedData& data) : s_(session), data_(data) {}
  // From the chunk's arrival: the line went quiet then, not when this
  // thread got to it.
  void RestartCycleTimerIfRunning() override {
    s_.cycle_timer_.RestartIfRunning(data_.arrival);
    s_.Tell([](SessionEvents& o) { o.LineActivity(); });
  }
  void AppendLogLine(const std::string& line) override {
    s_.Tell([&](SessionEvents& o) { o.ChunkReceived(data_, std::span<const std::string>(&line, 1)); });
  }
  void AppendLogLines(const std::vector<std::string>& lines) override {
    s_.Tell([&](SessionEvents& o) { o.ChunkReceived(data_, lines); });
  }
  [[nodiscard]] int SelectedRequestIndex() const override { return s_.owner_.SelectedRequestIndex(); }
  [[nodiscard]] std::string RequestRowText(int index) const override { return s_.owner_.RequestRowText(index); }
  [[nodiscard]] int ReplyRowCount() const override { return std::numeric_limits<int>::max(); }
  void PutReplyRow(int index, const std::string& text) override {
    s_.Tell([&](SessionEvents& o) { o.ReplyForRequest(index, text); });
  }

 private:
  Session& s_;
  const ReceivedData& data_;
};

// What a wake-up borrows of the session.
class Session::WakeSupport final : public WakeContext {
 public:
  WakeSupport(Session& session, core::PlatformServices& platform) : s_(session), platform_(platform) {}
  void EnsurePortOpen() override { s_.EnsurePortOpen(); }
  core::ReceiveBuffers& Buffers() override { return s_.rx_; }
  void AppendLogLine(const std::string& line) override {
    s_.Tell([&](SessionEvents& o) { o.WakeupLogLine(line); });
  }
  void ShowKeyBytes(const std::string& kw1, const std::string& kw2) override {
    s_.Tell([&](SessionEvents& o) { o.KeyBytes(kw1, kw2); });
  }
  void EnableClickedButton(bool enabled) override {
    s_.Tell([&](SessionEvents& o) { o.WakeupButtonEnabled(enabled); });
  }
  void ProcessMessages() override { s_.owner_.ProcessMessages(); }
  void PatternTimed(const init::PatternTiming& timing) override {
    s_.SetLastPatternTiming(timing);
    s_.Tell([&](SessionEvents& o) { o.PatternTimed(timing); });
  }
  // The bytes leave first: those due at a deadline go with nothing before
  // them. No received data can come in between, as no message is handled.
  void SendRequest(const core::ByteString& bytes, bool direct) override {
    (void)(direct ? s_.link_->SendDirect(bytes) : s_.link_->Send(bytes));
    s_.BeginExchange(bytes, -1);
    // The start request or the session request (not a handshake byte):
    // its reply is the wake-up's answer.
    s_.exchange_answers_wakeup_ = bytes.size() >= 2;
  }
  core::PlatformServices& Platform() override { return platform_; }

 private:
  Session& s_;
  core::PlatformServices& platform_;
};

// Marks a wake-up in the trace, and schedules its analysis once the
// wake-up is done, also when it ends on an error.
class Session::TracedWakeup {
 public:
  // `again`: another attempt of the wake-up before, whose verdict is not
  // told.
  TracedWakeup(Session& session, trace::TraceWakeup kind, bool again)
      : s_(session), platform_(session.platform_, session.line_trace_) {
    s_.FinishWakeupAnalysis(!again);
    // The wake-up would open a closed port first thing; opened here, the
    // open comes before the wake-up in the trace, and the wake-up is timed
    // from that open like everything after it (not from an earlier one).
    s_.EnsurePortOpen();
    s_.line_trace_.WakeupStarted(kind);
    s_.analysis_due_for_ = s_.line_trace_.LastWakeupIndex();
    s_.Tell([&](SessionEvents& o) { o.WakeupStarted(kind); });
  }
  ~TracedWakeup() { s_.ScheduleWakeupAnalysis(s_.analysis_due_for_); }
  TracedWakeup(const TracedWakeup&) = delete;
  TracedWakeup& operator=(const TracedWakeup&) = delete;
  core::PlatformServices& Platform() { return platform_; }

 private:
  Session& s_;
  TracedPlatform platform_;
};

Session::Session(std::unique_ptr<Link> link, SessionOwner& owner, const SessionServices& services)
    : owner_(owner),
      platform_(services.platform == nullptr ? core::SystemPlatform() : *services.platform),
      trace_clock_(platform_),
      line_trace_(services.trace_capacity, trace_clock_),
      cycle_timer_(MakeWaker(services.cycle_waker)),
      analysis_waker_(MakeWaker(services.delay_waker ? services.delay_waker : services.cycle_waker)),
      frame_waker_(MakeWaker(services.delay_waker ? services.delay_waker : services.cycle_waker)),
      listener_(std::make_unique<Listener>(*this)),
      link_(std::move(link)) {
  if (!link_) throw std::invalid_argument("a session needs a link");
  abilities_ = link_->Abilities();
  analysis_waker_->OnWake = [this] {
    if (line_trace_.LastWakeupIndex() == analysis_scheduled_for_) FinishWakeupAnalysis();
  };
  frame_waker_->OnWake = [this] { TellFrames(exchange_.Idle(platform_.Now())); };
  link_->SetListener(listener_.get());
  link_->SetTrace(&line_trace_);
}

Session::~Session() {
  link_->Close();
  link_->SetListener(nullptr);
}

void Session::AddObserver(SessionEvents& observer) { observers_.push_back(&observer); }

void Session::RemoveObserver(SessionEvents& observer) { std::erase(observers_, &observer); }

// --- The link -------------------------------------------------------------

void Session::EnsurePortOpen() {
  if (link_->IsOpen()) return;
  link_->Open(owner_.PortNumber());
  if (!link_->IsOpen()) return;
  // Ten bits a byte (8N1); a link that hands over whole replies has none.
  const std::uint32_t rate = link_->Port().rate;
  byte_time_ = abilities_.whole_frames || rate == 0
                   ? core::Duration(0)
                   : std::chrono::duration_cast<core::Duration>(std::chrono::nanoseconds(10'000'000'000LL / rate));
  Tell([](SessionEvents& o) { o.PortOpened(); });
}

bool Session::Close() {
  FinishWakeupAnalysis();
  if (!link_->IsOpen()) return false;
  link_->Close();
  Tell([](SessionEvents& o) { o.PortClosed(); });
  return true;
}

void Session::Shutdown() {
  cycle_timer_.Stop();
  FinishWakeupAnalysis();
  const bool was_open = link_->IsOpen();
  link_->Close();
  if (was_open) Tell([](SessionEvents& o) { o.PortClosed(); });
}

// --- Requests -------------------------------------------------------------

namespace {

// SendHexCommand's view of the session: the link opened on demand, and what
// it writes begins the exchange.
class RequestPath final : public core::RequestLink {
 public:
  // `direct`: the bytes are due now (a polled request), so they go to the
  // line from this thread when nothing waits for it (Link::SendDirect).
  RequestPath(Session& session, bool direct, std::function<void(const core::ByteString&)> begin)
      : s_(session), direct_(direct), begin_(std::move(begin)) {}
  [[nodiscard]] bool IsOpen() const override { return s_.IsOpen(); }
  void EnsurePortOpen() override { s_.EnsurePortOpen(); }
  void Write(const core::ByteString& bytes) override {
    (void)(direct_ ? s_.link().SendDirect(bytes) : s_.link().Send(bytes));
    begin_(bytes);
  }

 private:
  Session& s_;
  bool direct_;
  std::function<void(const core::ByteString&)> begin_;
};

}  // namespace

core::SendOutcome Session::Send(std::string_view text, bool with_checksum, int row, bool direct) {
  RequestPath path(*this, direct, [this, row](const core::ByteString& bytes) { BeginExchange(bytes, row); });
  const core::SendOutcome outcome = core::SendHexCommand(text, with_checksum, path, rx_);
  // Told after the send: what the operator typed went out only in part, or
  // not at all (an empty text is nothing typed).
  const core::HexConversion conversion = core::DescribeHexConversion(text);
  if (!conversion.whole() && conversion.kind != core::HexConversion::Kind::kEmpty) {
    Tell([&](SessionEvents& o) { o.RequestNotWhole(row, conversion, with_checksum); });
  }
  return outcome;
}

void Session::BeginExchange(const core::ByteString& request, int row) {
  exchange_answers_wakeup_ = false;
  TellFrames(exchange_.Finish());
  frame_waker_->Cancel();
  exchange_.Begin(request, row, abilities_.echoes);
}

void Session::TellFrames(std::size_t made) {
  const std::span<const kline::Frame> frames = exchange_.Frames();
  for (std::size_t i = frames.size() - made; i < frames.size(); ++i) {
    if (exchange_answers_wakeup_ && pending_facts_ && !pending_facts_->first_reply && frames[i].checksum_ok()) {
      pending_facts_->first_reply = frames[i].bytes;
    }
    Tell([&](SessionEvents& o) { o.FrameReceived(exchange_, frames[i]); });
  }
}

core::SendOutcome Session::SendRequestRow(int index, bool with_checksum) {
  return SendRow(index, with_checksum, false);
}

core::SendOutcome Session::SendRow(int index, bool with_checksum, bool direct) {
  const std::string row = owner_.RequestRowText(index);
  line_trace_.RequestSent(index);
  return Send(row, with_checksum, index, direct);
}

core::SendOutcome Session::SendRequest(std::string_view text, bool with_checksum) {
  return Send(text, with_checksum, -1);
}

void Session::HandleChunk(const std::uint8_t* bytes, std::size_t count, core::Time arrival) {
  ReceivedData data;
  data.bytes = bytes;
  data.count = count;
  data.arrival = arrival;
  data.whole = abilities_.whole_frames;
  Capture capture(*this, data);
  core::CaptureChunk(bytes, count, rx_, capture);
  std::size_t made = exchange_.Add(bytes, count, arrival, byte_time_);
  // A whole reply from the link is a frame as it stands: no pause to wait for
  // (its bytes all carry its arrival, so none would ever be older than it).
  if (abilities_.whole_frames) made += exchange_.Finish();
  Tell([&](SessionEvents& o) { o.ExchangeGrew(exchange_); });
  TellFrames(made);
  // A frame that says no length ends with the pause after it.
  if (exchange_.FramePending() && !exchange_.Truncated()) {
    frame_waker_->WakeAt(frame_waker_->Now() + kline::SplitterSettings().gap);
  }
}

void Session::HandleChunk(const std::uint8_t* bytes, std::size_t count) { HandleChunk(bytes, count, platform_.Now()); }

// --- Wake-ups -------------------------------------------------------------

WakeResult Session::WakeOnce(const WakeRequest& request, trace::TraceWakeup kind, int attempt) {
  TracedWakeup traced(*this, kind, attempt > 1);
  WakeupFacts facts;
  facts.result.kind = kind;
  facts.result.by = abilities_.wakeup;
  facts.attempt = attempt;
  facts.ended_on_error = true;  // until the link returns
  if (const auto* five = std::get_if<FiveBaudWake>(&request)) facts.address_text = five->address_text;
  pending_facts_ = facts;
  BeginExchange(core::ByteString(), -1);
  WakeSupport support(*this, traced.Platform());
  WakeResult result = link_->Wake(request, support);
  result.kind = kind;
  if (pending_facts_) {
    pending_facts_->result = result;
    pending_facts_->ended_on_error = false;
  }
  return result;
}

void Session::Wake(const WakeRequest& request, trace::TraceWakeup kind) {
  // The fast init's pattern alone is followed by whatever its caller sends:
  // made again here, it would stand between the two.
  const auto* fast = std::get_if<FastInitWake>(&request);
  const bool may_retry = fast == nullptr || fast->start_request_text.has_value();
  for (int attempt = 1;; ++attempt) {
    const WakeResult result = WakeOnce(request, kind, attempt);
    Tell([&](SessionEvents& o) { o.WakeupDone(result); });
    if (!may_retry || !result.pattern || attempt > kWakeupRetries) return;
    const std::string stalled = init::StalledPhases(*result.pattern);
    if (stalled.empty()) return;
    const std::string what =
        result.pattern->pattern + ": " + stalled + ", more than the standard allows: the machine stalled the pattern";
    const auto answered = [this] { return pending_facts_ && pending_facts_->first_reply.has_value(); };
    if (result.handshake_done) {
      Tell([&](SessionEvents& o) { o.WakeupLogLine(what + ", but the ECU answered all the same"); });
      return;
    }
    const std::string again = what + "; again after W5 (" + std::to_string(kWakeupIdle.count()) + " ms), attempt " +
                              std::to_string(attempt + 1) + " of " + std::to_string(kWakeupRetries + 1);
    Tell([&](SessionEvents& o) { o.WakeupLogLine(again); });
    Tell([&](SessionEvents& o) { o.WakeupRetried(again); });
    // The ECU's idle time before a new wake-up; an answer to the stalled
    // one (a fast init's, to its start request) may still come meanwhile.
    Tell([](SessionEvents& o) { o.WakeupButtonEnabled(false); });
    WaitHandlingMessages(kWakeupIdle, answered);
    Tell([](SessionEvents& o) { o.WakeupButtonEnabled(true); });
    if (answered()) {
      Tell([&](SessionEvents& o) { o.WakeupLogLine(what + ", but the ECU answered all the same: no new attempt"); });
      return;
    }
  }
}

void Session::WaitHandlingMessages(core::Duration how_long, const std::function<bool()>& done) {
  const core::Time end = platform_.Now() + how_long;
  for (;;) {
    owner_.ProcessMessages();
    if (done()) return;
    const core::Time now = platform_.Now();
    if (now >= end) return;
    platform_.SleepUntil(std::min(end, now + std::chrono::milliseconds(1)));
  }
}

void Session::FastInit() {
  FastInitWake wake;
  wake.low_ms = [this] { return owner_.FastInitLowTime(); };
  wake.high_ms = [this] { return owner_.FastInitHighTime(); };
  wake.start_request_text = owner_.StartRequestText();
  Wake(wake, trace::TraceWakeup::kFastInit);
}

void Session::FastInitWakeup() {
  FastInitWake wake;
  wake.low_ms = [this] { return owner_.FastInitLowTime(); };
  wake.high_ms = [this] { return owner_.FastInitHighTime(); };
  Wake(wake, trace::TraceWakeup::kFastInit);
}

void Session::FiveBaudInit() {
  FiveBaudWake wake;
  wake.address_text = owner_.InitAddressText();
  wake.bit_ms = [this] { return owner_.FiveBaudBitTime(); };
  Wake(wake, trace::TraceWakeup::kFiveBaud);
}

void Session::SetLastPatternTiming(const init::PatternTiming& timing) {
  last_pattern_timing_ = timing;
  // The pattern's own measurement of its phases, beside the break edges the
  // trace stamped, so a saved trace keeps both.
  std::string phases = timing.pattern + " phases as measured:";
  for (const init::PhaseTiming& phase : timing.phases) {
    char text[96];
    std::snprintf(text, sizeof text, " %s %.3f ms (set %d);", phase.name.c_str(), phase.measured_ms,
                  static_cast<int>(phase.set_ms));
    phases += text;
  }
  phases += timing.realtime ? " real-time priority" : " without real-time priority";
  line_trace_.Step(phases);
}

void Session::FinishWakeupAnalysis(bool tell) {
  if (analysis_due_for_ < 0) return;
  const std::int64_t index = analysis_due_for_;
  analysis_due_for_ = -1;
  std::optional<WakeupFacts> facts = std::move(pending_facts_);
  pending_facts_.reset();
  const auto verdict = [&] {
    if (facts && tell) {
      const WakeupVerdict v = MakeVerdict(*facts);
      Tell([&](SessionEvents& o) { o.WakeupVerdictMade(v); });
    }
  };
  if (static_cast<std::uint64_t>(index) < line_trace_.FirstIndex()) {  // gone from the ring
    verdict();
    return;
  }
  if (abilities_.wakeup == WakeupBy::kAdapter) {
    // Its pattern and its timing are the adapter's: no edge or byte time of
    // it reaches this side to be measured.
    line_trace_.Analysis("wake-up made by the adapter on its own timing: not measured here (no edges, no byte times)",
                         true);
    verdict();
    return;
  }
  const init::PatternTiming* set = facts && facts->result.pattern ? &*facts->result.pattern : nullptr;
  init::WakeupAnalysis analysis =
      init::AnalyseWakeup(line_trace_.Events(static_cast<std::uint64_t>(index)), line_trace_.Rate(), set);
  line_trace_.Analysis(analysis.Text(), analysis.all_ok());
  if (facts) facts->analysis = std::move(analysis);
  verdict();
}

void Session::ScheduleWakeupAnalysis(std::int64_t index) {
  analysis_scheduled_for_ = index;
  analysis_waker_->WakeAt(analysis_waker_->Now() + std::chrono::milliseconds(kAnalysisDelayMs));
}

// --- Polling --------------------------------------------------------------

void Session::SwitchPolling() {
  cyclic_on_ = !cyclic_on_;
  line_trace_.Polling(cyclic_on_);
  cycle_timer_.Stop();
  if (!cyclic_on_) {
    // Stopping wins over what the ticks have queued: with an interval
    // shorter than a request's time on the line, requests wait in the
    // link's queue, and none of them may leave after this.
    link_->DropUnsent();
    return;
  }
  // Read now, and only now: a later change takes effect at the next
  // switch-on. A negative interval leaves polling on but halted.
  const std::int32_t interval = owner_.CyclicInterval();
  if (interval < 0) throw init::RangeCheckError();
  cycle_timer_.SetInterval(static_cast<std::uint32_t>(interval));
  cycle_timer_.Start();
}

void Session::PollTick() {
  struct Ticking {
    bool& flag;
    explicit Ticking(bool& f) : flag(f) { flag = true; }
    ~Ticking() { flag = false; }
    Ticking(const Ticking&) = delete;
    Ticking& operator=(const Ticking&) = delete;
  } ticking(ticking_);
  cycle_timer_.Stop();
  // The link answers the last request first: the tick waits an interval
  // more (its answer restarts the timer, as a cable's reply does).
  if (link_->AwaitsReply()) {
    cycle_timer_.Start();
    return;
  }
  const int selected = owner_.SelectedRequestIndex();
  if (selected >= 0) owner_.SelectRequestRow(selected + 1 < owner_.RequestRowCount() ? selected + 1 : 0);
  const int next = owner_.SelectedRequestIndex();
  if (next >= 0) {
    Tell([&](SessionEvents& o) { o.PollingSends(next); });
    // The checksum choice is read at every tick. The tick came when the
    // request is due: it goes to the line from here, with no hand-over.
    (void)SendRow(next, owner_.CyclicChecksum(), /*direct=*/true);
  }
  cycle_timer_.Start();
}

}  // namespace session
