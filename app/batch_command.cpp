#include "app/batch_command.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "console/command_file.h"
#include "core/hex_codec.h"
#include "elm/elm327_link.h"
#include "headless/console_signals.h"
#include "headless/session_runner.h"
#include "session/dumb_cable_link.h"
#include "trace/trace_file_writer.h"
#include "values/exchange_values.h"
#include "values/value_csv.h"

namespace app {
namespace {

using Clock = headless::EventLoop::Clock;

struct Row {
  std::string text;
  std::size_t line = 0;  // in the command file, from 1
};

// Every line that is not blank must be a hex request (pairs of hex digits,
// spaces between them as the window takes them).
bool IsHexRequest(const std::string& text) {
  std::size_t digits = 0;
  for (char c : text) {
    if (c == ' ') continue;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
    ++digits;
  }
  return digits > 0 && digits % 2 == 0;
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

struct Tally {
  std::uint64_t answered = 0;
  std::uint64_t refused = 0;
  std::uint64_t unanswered = 0;
  void Add(values::Outcome o) {
    switch (o) {
      case values::Outcome::kAnswered: ++answered; break;
      case values::Outcome::kRefused: ++refused; break;
      case values::Outcome::kNoAnswer: ++unanswered; break;
    }
  }
};

std::string Seconds(Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
  return text;
}

// "cycle 3 of 10: 13 answered, 0 refused, 0 unanswered (4.2 s)".
std::string CycleLine(std::uint64_t cycle, std::optional<std::uint64_t> of, const Tally& t, Clock::duration took) {
  std::string line = "cycle " + std::to_string(cycle);
  if (of && *of > 0) line += " of " + std::to_string(*of);
  line += ": " + std::to_string(t.answered) + " answered, " + std::to_string(t.refused) + " refused, " +
          std::to_string(t.unanswered) + " unanswered (" + Seconds(took) + ")";
  return line;
}

std::string Bar(double share) {
  constexpr int kWidth = 30;
  const int filled = static_cast<int>(share * kWidth + 0.5);
  std::string bar = "[";
  for (int i = 0; i < kWidth; ++i) bar += i < filled ? '#' : '.';
  char percent[8];
  std::snprintf(percent, sizeof percent, "] %3d%%", static_cast<int>(share * 100 + 0.5));
  return bar + percent;
}

}  // namespace

int RunBatch(const BatchSetup& setup, const std::string& program, std::ostream& err) {
  const CommandLine::Batch& o = setup.options;
  const auto fail = [&](const std::string& text, int code) {
    err << program << ": --batch: " << text << "\n";
    return code;
  };

  // The command file, checked whole before the port is touched.
  std::vector<std::string> lines;
  try {
    lines = console::LoadCommandFile(o.command_file);
  } catch (const console::CommandFileError& error) {
    return fail(error.what(), headless::kExitNoLine);
  }
  std::vector<Row> rows;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (IsBlank(lines[i])) continue;
    if (!IsHexRequest(lines[i]) || lines[i].size() > core::ByteString::kMaxLength) {
      return fail(o.command_file + ":" + std::to_string(i + 1) + ": not a hex request: " + lines[i].substr(0, 80),
                  headless::kExitNoLine);
    }
    rows.push_back({lines[i], i + 1});
  }
  if (rows.empty()) return fail(o.command_file + ": no requests in it", headless::kExitNoLine);

  values::ValueCsvWriter csv;
  if (const core::Result<void> opened = csv.Open(o.csv); !opened.ok()) {
    return fail("--csv: " + opened.error().message, headless::kExitNoLine);
  }
  headless::IgnoreBrokenPipe();

  trace::TraceFileWriter trace_file;
  if (setup.trace_file) {
    trace::TraceFileOptions file_options;
    if (setup.trace_max) file_options.max_bytes = *setup.trace_max;
    if (const core::Result<void> opened = trace_file.Open(*setup.trace_file, file_options); !opened.ok()) {
      return fail("--trace: " + opened.error().message, headless::kExitNoLine);
    }
  }

  headless::RunnerSettings settings;
  settings.port_number = o.port_number.value_or(2);  // the window's start value
  settings.checksum = o.checksum;
  if (o.interval_ms) settings.interval_ms = *o.interval_ms;
  for (const Row& r : rows) settings.rows.push_back(r.text);
  const WakeOption& w = setup.wake;
  settings.wake.kind = w.kind == WakeOption::Kind::kNone   ? headless::WakePlan::Kind::kNone
                       : w.kind == WakeOption::Kind::kFast ? headless::WakePlan::Kind::kFast
                                                           : headless::WakePlan::Kind::kFiveBaud;
  settings.wake.low_ms = w.low_ms;
  settings.wake.high_ms = w.high_ms;
  settings.wake.start_request = w.start_request;
  settings.wake.address = w.address;
  settings.wake.bit_ms = w.bit_ms;

  std::unique_ptr<headless::SystemEventLoop> own_loop;
  headless::EventLoop* loop = setup.loop;
  if (loop == nullptr) {
    own_loop = std::make_unique<headless::SystemEventLoop>();
    loop = own_loop.get();
  }
  core::PlatformServices& platform = setup.platform != nullptr ? *setup.platform : core::SystemPlatform();
  int code = headless::kExitAnswered;
  bool csv_told = false;
  {
    headless::SessionRunner runner(
        [&](core::WindowThreadQueue& queue, core::PlatformServices& p) -> std::unique_ptr<session::Link> {
          if (setup.elm327) return std::make_unique<elm::Elm327Link>(*setup.devices, queue, p, loop->Wakers());
          return std::make_unique<session::DumbCableLink>(*setup.devices, queue, p);
        },
        *loop, platform, settings);
    if (trace_file.IsOpen()) {
      runner.LineTrace().AddSink(
          [&trace_file](const trace::TraceEvent& e, std::string_view text) { trace_file.Write(e, text); });
    }
    if (setup.write_note) runner.LineTrace().SetWriteNote(setup.write_note);
    std::unique_ptr<headless::StopOnInterrupt> interrupt;
    if (setup.catch_interrupt) {
      interrupt = std::make_unique<headless::StopOnInterrupt>(
          [loop, &runner] { loop->Post([&runner] { runner.RequestStop(); }); });
    }

    const auto end_run = [&](int with) {
      runner.Close();
      return with;
    };
    if (const core::Result<void> opened = runner.Open(); !opened.ok()) {
      code = fail("port " + std::to_string(settings.port_number) + ": " + opened.error().message,
                  headless::kExitNoLine);
    } else if (const headless::WakeOutcome woken = runner.Wake(); !woken.woken) {
      code = fail("the ECU did not wake: " + woken.reason, headless::kExitNoLine);
      (void)end_run(code);
    } else {
      const Clock::time_point started = loop->Now();
      // A run for a duration ends at `until`; one without, never (max). Not
      // an optional: GCC 12 at -O2 warns, wrongly, that its value may be unset.
      const bool timed = o.duration_s.has_value();
      const Clock::time_point until =
          timed ? started + std::chrono::seconds(*o.duration_s) : Clock::time_point::max();
      const std::uint64_t cycles = o.duration_s ? 0 : o.cycles.value_or(1);  // 0: no count
      Tally total;
      bool ended = false;
      for (std::uint64_t cycle = 1; !ended && (cycles == 0 || cycle <= cycles); ++cycle) {
        Tally this_cycle;
        const Clock::time_point cycle_start = loop->Now();
        for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
          if (loop->Now() >= until) {
            ended = true;
            break;
          }
          const headless::Answer a = runner.AskRow(row);
          if (!a.sent) {
            ended = true;
            break;
          }
          this_cycle.Add(a.outcome);
          total.Add(a.outcome);
          const values::ExchangeValues v =
              values::ValuesOfExchange(a.request, a.frames, a.row, runner.Times(), a.ended);
          csv.Write(v.records);
          // What the log's writer has to tell (a write error, rows left out),
          // taken here on the run's own thread.
          for (const std::string& told : csv.TakeReports()) {
            err << program << ": " << told << "\n";
            csv_told = true;
          }
          if (setup.after_answer) setup.after_answer(row, cycle);
          if (runner.StopRequested() || runner.PortLost()) {
            ended = true;
            break;
          }
        }
        const std::string line =
            CycleLine(cycle, cycles == 0 ? std::nullopt : std::optional(cycles), this_cycle, loop->Now() - cycle_start);
        if (setup.progress_bar) {
          double share = 0;
          if (timed)
            share = std::min(1.0, std::chrono::duration<double>(loop->Now() - started) /
                                      std::chrono::duration<double>(until - started));
          else if (cycles > 0)
            share = static_cast<double>(cycle) / static_cast<double>(cycles);
          err << "\r" << (cycles > 0 || timed ? Bar(share) + " " : std::string()) << line << "\x1b[K" << std::flush;
        } else {
          err << line << "\n";
        }
        if (loop->Now() >= until) ended = true;
      }
      if (setup.progress_bar) err << "\n";
      if (runner.PortLost()) err << program << ": --batch: " << runner.LostReason() << "\n";
      if (runner.StopRequested()) err << program << ": --batch: stopped\n";
      err << program << ": --batch: " << total.answered << " answered, " << total.refused << " refused, "
          << total.unanswered << " unanswered\n";
      code = (total.refused + total.unanswered > 0 || runner.PortLost()) ? headless::kExitUnanswered
                                                                         : headless::kExitAnswered;
      (void)end_run(code);
    }
  }
  const bool csv_failed = csv.Failed();
  const core::Result<void> csv_closed = csv.Close();
  for (const std::string& told : csv.TakeReports()) {
    err << program << ": " << told << "\n";
    csv_told = true;
  }
  if (!csv_closed.ok()) {
    if (!csv_told) err << program << ": --csv: " << csv_closed.error().message << "\n";
    if (code == headless::kExitAnswered) code = headless::kExitUnanswered;
  }
  if (csv_failed && code == headless::kExitAnswered) code = headless::kExitUnanswered;
  if (const core::Result<void> closed = trace_file.Close(); !closed.ok()) {
    err << program << ": " << closed.error().message << "\n";
    if (code == headless::kExitAnswered) code = headless::kExitUnanswered;
  }
  return code;
}

}  // namespace app
