#include <QWidget>
#include <chrono>
#include <cstdio>
#include <string>

#include "console/tform1.h"
#include "console/window_adapters.h"
#include "core/hex_codec.h"
#include "init/fast_init.h"
#include "init/five_baud_init.h"
#include "init/pattern_timing.h"
#include "init/wakeup_analysis.h"
#include "init/wakeup_host.h"

namespace console {
namespace {

// The wake-up sequences' view of the window: its settings controls read at
// the moment of use, the serial component, the receive buffers, the log, the
// key-byte displays and the clicked button.
class WindowWakeupHost final : public init::WakeupHost {
 public:
  WindowWakeupHost(TForm1& form, QObject* clicked)
      : form_(form), link_(form), clicked_(qobject_cast<QWidget*>(clicked)) {}

  bool IsOpen() const override { return link_.IsOpen(); }
  void EnsurePortOpen() override { link_.EnsurePortOpen(); }
  void Write(const core::ByteString& bytes) override { link_.Write(bytes); }
  void WriteDirect(const core::ByteString& bytes) override {
    (void)form_.Comm321.WriteCommDataDirect(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  }
  std::int64_t LastChunkAgeNs() const override { return form_.Comm321.LastChunkAgeNs(); }
  void PatternTimed(const init::PatternTiming& timing) override { form_.SetLastPatternTiming(timing); }

  std::int32_t FastInitLowTime() const override { return form_.SpinEdit1->Value(); }
  std::int32_t FastInitHighTime() const override { return form_.SpinEdit2->Value(); }
  std::int32_t FiveBaudBitTime() const override { return form_.SpinEdit4->Value(); }
  std::string StartRequestText() const override { return ToBytes(form_.InitDiagS->text()); }
  std::string InitAddressText() const override { return ToBytes(form_.AddrINIT->text()); }

  void EscapeCommFunction(std::uint32_t code) override {
    (void)form_.Comm321.EscapeCommFunction(code);
  }
  core::ReceiveBuffers& Buffers() override { return form_.Rx; }
  void AppendLogLine(const std::string& line) override {
    // "(" + RxHex + ")" can be longer than one log line.
    for (std::string_view row : core::LogLines(line)) form_.AppendLogLine(std::string(row));
    // The wake-ups block the window thread for seconds: paint the line now
    // (painting handles no input) rather than when the pattern has ended.
    form_.Memo1->viewport()->repaint();
  }
  void ShowKeyBytes(const std::string& kw1, const std::string& kw2) override {
    form_.KW1->setText(FromBytes(kw1));
    form_.KW2->setText(FromBytes(kw2));
  }
  void EnableClickedButton(bool enabled) override {
    if (clicked_ == nullptr) return;
    clicked_->setEnabled(enabled);
    clicked_->repaint();  // seen disabled before the pattern, not after it
  }
  void ProcessMessages() override { form_.ProcessMessages(); }

 private:
  TForm1& form_;
  WindowLink link_;
  QWidget* clicked_;
};

// The platform's sleeps, with the pulse pattern's steps (the sleeps under
// the 1 ms resolution) noted in the line trace. The polls' sleeps outside the
// pattern are left out: the trace shows them as the traffic they wait for.
class TracedPlatform final : public core::PlatformServices {
 public:
  TracedPlatform(core::PlatformServices& inner, trace::LineTraceRecorder& trace) : inner_(inner), trace_(trace) {}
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
  void TimeEndPeriod(std::uint32_t ms) override {
    inner_.TimeEndPeriod(ms);
    --fine_;
    trace_.Step("timer resolution back");
  }
  // The pattern clock, the waits to a deadline and the priority are the
  // inner platform's own.
  std::int64_t NowNs() override { return inner_.NowNs(); }
  void SleepUntilNs(std::int64_t deadline_ns) override { inner_.SleepUntilNs(deadline_ns); }
  void BeginPatternPriority(PriorityRequest request = PriorityRequest::kMayWaitForBroker) override {
    inner_.BeginPatternPriority(request);
  }
  void EndPatternPriority() override { inner_.EndPatternPriority(); }
  bool PatternRealtime() const override { return inner_.PatternRealtime(); }

 private:
  core::PlatformServices& inner_;
  trace::LineTraceRecorder& trace_;
  int fine_ = 0;
};

// How long after a wake-up's handler returns its analysis is made: the ECU's
// answer to the last request of the sequence (P2 max 50 ms) is in by then.
constexpr int kAnalysisDelayMs = 300;

}  // namespace

void TForm1::FinishWakeupAnalysis() {
  if (analysis_due_for_ < 0) return;
  const std::int64_t index = analysis_due_for_;
  analysis_due_for_ = -1;
  if (static_cast<std::uint64_t>(index) < line_trace_.FirstIndex()) return;  // gone from the ring
  const init::WakeupAnalysis analysis =
      init::AnalyseWakeup(line_trace_.Events(static_cast<std::uint64_t>(index)), line_trace_.Rate());
  line_trace_.Analysis(analysis.Text(), analysis.all_ok());
}

void TForm1::ScheduleWakeupAnalysis(std::int64_t index) {
  analysis_scheduled_for_ = index;
  analysis_waker_->WakeAt(analysis_waker_->Now() + std::chrono::milliseconds(kAnalysisDelayMs));
}

namespace {

// Marks a wake-up in the trace, and schedules its analysis once the
// handler is done, also when it ends on an error.
class TracedWakeup {
 public:
  TracedWakeup(TForm1& form, trace::TraceWakeup kind, std::int64_t& due)
      : form_(form), platform_(form.Platform(), form.LineTrace()), due_(due) {
    form_.FinishWakeupAnalysis();
    form_.LineTrace().WakeupStarted(kind);
    due_ = form_.LineTrace().LastWakeupIndex();
  }
  ~TracedWakeup() {
    form_.ScheduleWakeupAnalysis(due_);
  }
  TracedWakeup(const TracedWakeup&) = delete;
  TracedWakeup& operator=(const TracedWakeup&) = delete;
  core::PlatformServices& Platform() { return platform_; }

 private:
  TForm1& form_;
  TracedPlatform platform_;
  std::int64_t& due_;
};

}  // namespace

void TForm1::SetLastPatternTiming(const init::PatternTiming& timing) {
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
  const std::string warning = init::PhaseWarning(timing);
  if (!warning.empty()) StatusBar1->SetPanelText(FromBytes(warning));
}

void TForm1::Button8Click(QObject* Sender) {
  WindowWakeupHost host(*this, Sender);
  TracedWakeup traced(*this, trace::TraceWakeup::kFastInit, analysis_due_for_);
  init::FastInit(host, traced.Platform());
}

void TForm1::FastInitWakeup() {
  WindowWakeupHost host(*this, nullptr);
  TracedWakeup traced(*this, trace::TraceWakeup::kFastInit, analysis_due_for_);
  init::FastInitWakeup(host, traced.Platform());
}

void TForm1::Button9Click(QObject* Sender) {
  WindowWakeupHost host(*this, Sender);
  TracedWakeup traced(*this, trace::TraceWakeup::kFiveBaud, analysis_due_for_);
  init::FiveBaudInit(host, traced.Platform());
}

}  // namespace console
