#include "app/codes_command.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <ostream>

#include "diag/jobs.h"
#include "diag/report.h"
#include "diag/transaction.h"
#include "diag/wakeup_tracker.h"
#include "elm/elm327_link.h"
#include "headless/console_signals.h"
#include "session/dumb_cable_link.h"
#include "trace/trace_file_writer.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// However the ECU answers, a job is given up after this: every request
// waits at most the responsePending cap.
constexpr auto kLongestJob = 10min;

headless::WakePlan PlanOf(const WakeOption& wake) {
  headless::WakePlan plan;
  switch (wake.kind) {
    case WakeOption::Kind::kNone: plan.kind = headless::WakePlan::Kind::kNone; break;
    case WakeOption::Kind::kFast: plan.kind = headless::WakePlan::Kind::kFast; break;
    case WakeOption::Kind::kFiveBaud: plan.kind = headless::WakePlan::Kind::kFiveBaud; break;
  }
  plan.low_ms = wake.low_ms;
  plan.high_ms = wake.high_ms;
  plan.start_request = wake.start_request;
  plan.address = wake.address;
  plan.bit_ms = wake.bit_ms;
  return plan;
}

diag::JobKind KindOf(CodesOption job) {
  switch (job) {
    case CodesOption::kRead: return diag::JobKind::kReadCodes;
    case CodesOption::kClear: return diag::JobKind::kClearCodes;
    case CodesOption::kIdentify: return diag::JobKind::kIdentify;
  }
  return diag::JobKind::kReadCodes;
}

// The report's date, in local time (only this thread reads the clock so).
std::string LocalTime() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::tm* local = std::localtime(&now);
  if (local == nullptr) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
  return text;
}

// The runner and the diagnostic parts on its session, and a stop that
// reaches all of them.
class CodesRunner {
 public:
  CodesRunner(const CodesRun& run, const headless::SessionRunner::LinkFactory& make_link, headless::EventLoop& loop,
              core::PlatformServices& platform, std::ostream& err)
      : run_(run),
        loop_(loop),
        err_(err),
        runner_(make_link, loop, platform, Settings(run)),
        tracker_(runner_.Session(), runner_),
        transaction_(runner_.Session(), tracker_, loop.Wakers()),
        jobs_(transaction_, tracker_) {}

  int Run(std::ostream& out) {
    if (const core::Result<void> opened = runner_.Open(); !opened.ok()) {
      err_ << run_.program << ": " << opened.error().message << "\n";
      return kCodesNoLine;
    }
    const headless::WakeOutcome woken = runner_.Wake();
    if (!woken.woken) {
      err_ << run_.program << ": the ECU did not wake: " << woken.reason << "\n";
      return kCodesNoLine;
    }
    (void)loop_.RunUntil([&] { return tracker_.State().readiness != diag::Readiness::kWaking; }, loop_.Now() + 2s);
    if (const diag::LinkState state = tracker_.State(); !state.awake()) {
      err_ << run_.program << ": the ECU is not awake: " << state.text << "\n";
      return kCodesNoLine;
    }
    diag::JobOptions options;
    options.descriptions = run_.descriptions;
    std::optional<diag::Report> report;
    jobs_.Start(KindOf(run_.job), options, [&](const diag::Report& r) { report = r; });
    (void)loop_.RunUntil([&] { return report.has_value() || stopped_; }, loop_.Now() + kLongestJob);
    runner_.Close();
    if (!report) {
      jobs_.Cancel();
      err_ << run_.program << ": "
           << (stopped_ ? "stopped before the answers were in" : "the ECU kept the job from ending") << "\n";
      return kCodesRefused;
    }
    const session::LinkPort port = runner_.Session().link().Port();
    report->lines.push_back("port " + port.name + ": " + port.device);
    report->lines.push_back("read " + LocalTime());
    out << diag::ReportText(*report);
    out.flush();
    return report->Failed() ? kCodesRefused : kCodesAnswered;
  }

  [[nodiscard]] trace::LineTraceRecorder& LineTrace() { return runner_.LineTrace(); }

  // On the loop's thread.
  void Stop() {
    stopped_ = true;
    runner_.RequestStop();
  }

 private:
  static headless::RunnerSettings Settings(const CodesRun& run) {
    headless::RunnerSettings settings;
    settings.port_number = run.port_number;
    settings.wake = PlanOf(run.wake);
    return settings;
  }

  const CodesRun& run_;
  headless::EventLoop& loop_;
  std::ostream& err_;
  headless::SessionRunner runner_;
  diag::WakeupTracker tracker_;
  diag::Transaction transaction_;
  diag::JobRun jobs_;
  bool stopped_ = false;
};

// --trace=FILE for a run: opened before the runner (which gives it the
// run's last events before it goes), closed after it.
class TraceOfRun {
 public:
  TraceOfRun(const CodesRun& run, std::ostream& err) : run_(run), err_(err) {}

  // False when the file cannot take the trace (said on `err`).
  [[nodiscard]] bool Open() {
    if (!run_.trace_file) return true;
    trace::TraceFileOptions options;
    if (run_.trace_max) options.max_bytes = *run_.trace_max;
    if (const core::Result<void> opened = file_.Open(*run_.trace_file, options); !opened.ok()) {
      err_ << run_.program << ": --trace: " << opened.error().message << "\n";
      return false;
    }
    return true;
  }
  void Attach(trace::LineTraceRecorder& trace) {
    if (file_.IsOpen()) {
      trace.AddSink([this](const trace::TraceEvent& e, std::string_view text) { file_.Write(e, text); });
    }
    if (run_.write_note) trace.SetWriteNote(run_.write_note);
  }
  // Events the file misses make the status say so.
  [[nodiscard]] int Close(int code) {
    if (const core::Result<void> closed = file_.Close(); !closed.ok()) {
      err_ << run_.program << ": " << closed.error().message << "\n";
      if (code == kCodesAnswered) return kCodesRefused;
    }
    return code;
  }

 private:
  const CodesRun& run_;
  std::ostream& err_;
  trace::TraceFileWriter file_;
};

}  // namespace

int RunCodesCommand(const CodesRun& run, const headless::SessionRunner::LinkFactory& make_link,
                    headless::EventLoop& loop, core::PlatformServices& platform, std::ostream& out, std::ostream& err) {
  TraceOfRun trace(run, err);
  if (!trace.Open()) return kCodesNoLine;
  int code = kCodesAnswered;
  {
    CodesRunner runner(run, make_link, loop, platform, err);
    trace.Attach(runner.LineTrace());
    code = runner.Run(out);
  }
  return trace.Close(code);
}

int RunCodesCommand(const CodesRun& run, serial::DeviceProvider& devices, std::ostream& out, std::ostream& err) {
  headless::IgnoreBrokenPipe();
  headless::SystemEventLoop loop;
  const headless::SessionRunner::LinkFactory make_link =
      [&devices, &loop, elm327 = run.elm327](core::WindowThreadQueue& queue,
                                             core::PlatformServices& platform) -> std::unique_ptr<session::Link> {
    if (elm327) return std::make_unique<elm::Elm327Link>(devices, queue, platform, loop.Wakers());
    return std::make_unique<session::DumbCableLink>(devices, queue, platform);
  };
  TraceOfRun trace(run, err);
  if (!trace.Open()) return kCodesNoLine;
  int code = kCodesAnswered;
  {
    CodesRunner runner(run, make_link, loop, core::SystemPlatform(), err);
    trace.Attach(runner.LineTrace());
    // The watcher's thread only posts; the stop runs on this one.
    const headless::StopOnInterrupt interrupt([&] { loop.Post([&] { runner.Stop(); }); });
    code = runner.Run(out);
  }
  return trace.Close(code);
}

}  // namespace app
