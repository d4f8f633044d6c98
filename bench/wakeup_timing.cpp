// Timing of the two wake-up patterns and the 5-baud handshake's answers as
// the simulated K-line records them. The real sequences (init::FastInit,
// init::FiveBaudInit) run with the operating system's platform services on
// this thread, which plays the window thread, and drive a real TComm32
// opened on the simulated line; the line stamps every break operation and
// byte with the steady clock.

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "bench/figure_sets.h"
#include "bench/figures.h"
#include "core/comm32.h"
#include "core/link_control.h"
#include "core/platform_services.h"
#include "core/response_capture.h"
#include "core/window_queue.h"
#include "init/fast_init.h"
#include "init/five_baud_init.h"
#include "init/pattern_timing.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/headless_tester.h"

namespace bench {
namespace {

using Kind = sim::TraceEntry::Kind;
using Source = sim::TraceEntry::Source;

// The window as the wake-up sequences see it, over a real serial component
// (the tests' headless tester) with a plain queue this thread drains.
// The queue comes first, so that it outlives the component's threads.
struct BenchQueue {
  core::PlainWindowQueue queue;
};

class BenchWakeupHost : private BenchQueue, public kline_test::HeadlessTester {
 public:
  explicit BenchWakeupHost(core::DeviceProvider& devices)
      : HeadlessTester(devices, queue, [this] { queue.RunPending(); }, core::SystemPlatform()) {}

  // Lets the line settle and hands everything received to capture.
  void Idle(int ms) {
    queue.RunUntil([] { return false; }, std::chrono::milliseconds(ms));
  }
};

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::vector<sim::TraceEntry> Edges(const std::vector<sim::TraceEntry>& trace) {
  std::vector<sim::TraceEntry> edges;
  for (const auto& e : trace) {
    if (e.kind != Kind::kByte) edges.push_back(e);
  }
  return edges;
}

// "p99 0.012 ms, p99.9 0.020 ms, max 0.031 ms (n=240)".
std::string Tail(const Stats& s) {
  return "median " + Fixed(s.median, 3) + " ms, p99 " + Fixed(s.p99, 3) + " ms, p99.9 " +
         Fixed(s.p999, 3) + " ms, max " + Fixed(s.max, 3) + " ms (n=" + std::to_string(s.count) + ")";
}

std::string Ratio(double figure, double reference) {
  return reference > 0 ? Fixed(figure / reference, 2) : "-";
}

std::string Realtime(int had, int of) {
  if (had == of) return "SCHED_FIFO every pattern";
  if (had == 0) return "no SCHED_FIFO (best effort)";
  return "SCHED_FIFO " + std::to_string(had) + " of " + std::to_string(of);
}

// The reference the pattern figures stand against: how much later than
// asked a bare relative sleep of 1..5 ms ends, timer slack at its least, no
// spin, no priority (what the patterns were made of before the pattern
// clock).
Stats BareSleepOvershoot(int samples) {
#ifdef __linux__
  const int saved_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
  std::vector<double> late;
  for (int i = 0; i < samples; ++i) {
    const int ms = 1 + i % 5;
    const auto before = sim::Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    late.push_back(sim::ToMs(sim::Clock::now() - before) - ms);
  }
#ifdef __linux__
  if (saved_slack > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_slack), 0, 0, 0);
#endif
  return Summarise(late);
}

// The same at the pattern priority (where permitted): what the spin before
// each deadline has to cover.
Stats RealtimeSleepOvershoot(int samples, bool& realtime) {
  auto& os = core::SystemPlatform();
  os.BeginPatternPriority();
  realtime = os.PatternRealtime();
  const Stats s = BareSleepOvershoot(samples);
  os.EndPatternPriority();
  return s;
}

Stats& Reference(const BenchOptions& options) {
  static Stats reference = BareSleepOvershoot(options.quick ? 200 : 2000);
  return reference;
}

std::vector<Row> SleepOvershoot(const BenchOptions& options) {
  Row row;
  row.figure = "sleep overshoot (reference)";
  row.measured = Tail(Reference(options));
  row.target = "-";
  row.verdict = Row::Verdict::kReference;
  row.note = "bare relative sleeps of 1..5 ms, timer slack 1 ns, no spin, no real-time priority: "
             "this machine's wake-up latency; the ratios below are p99 against its p99";
  bool realtime = false;
  const Stats fifo = RealtimeSleepOvershoot(options.quick ? 200 : 2000, realtime);
  Row fifo_row;
  fifo_row.figure = "sleep overshoot at the pattern priority";
  fifo_row.measured = Tail(fifo);
  fifo_row.target = "below the 1 ms spin";
  fifo_row.verdict = Row::Verdict::kReference;
  fifo_row.note = std::string(realtime ? "SCHED_FIFO" : "no SCHED_FIFO here (refused)") +
                  ": what the spin before each pattern deadline has to cover";
  return {row, fifo_row};
}

Row PhaseRow(const std::string& figure, const std::vector<double>& errors, const Stats& reference,
             const std::string& note) {
  const Stats s = Summarise(Magnitudes(errors));
  Row row;
  row.figure = figure;
  row.measured = "abs error " + Tail(s);
  row.target = "p99 <= 0.030 ms";
  row.verdict = s.count > 0 && s.p99 <= 0.030 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  row.note = note + "; p99 " + Ratio(s.p99, reference.p99) + " x the bare sleep's";
  return row;
}

std::vector<Row> FastInitPulse(const BenchOptions& options) {
  const Stats& reference = Reference(options);
  auto line = std::make_shared<sim::SimulatedLine>();
  sim::SimDeviceProvider devices(line);
  BenchWakeupHost host(devices);
  host.EnsurePortOpen();
  host.Idle(100);

  // Set values around the standard's 25 ms: low 20..30 ms, high 20..50 ms.
  const int patterns = options.quick ? 20 : 240;
  std::vector<double> low_errors, high_errors, cpu_ms, check_gap;
  int realtime = 0;
  for (int i = 0; i < patterns; ++i) {
    host.low_ms = 20 + i % 11;
    host.high_ms = 20 + (i * 7) % 31;
    line->ClearTrace();
    host.timings.clear();
    const double cpu_before = ThreadCpuMs();
    init::FastInit(host, core::SystemPlatform());
    cpu_ms.push_back(ThreadCpuMs() - cpu_before);
    host.Idle(40);  // the start request's echo and the ECU's answer
    const auto trace = line->Trace();
    const auto edges = Edges(trace);
    auto fall = std::find_if(edges.begin(), edges.end(), [](const auto& e) { return e.kind == Kind::kLineLow; });
    if (fall == edges.end() || fall + 1 == edges.end()) continue;
    const auto rise = fall + 1;
    auto first_byte = std::find_if(trace.begin(), trace.end(), [&](const sim::TraceEntry& e) {
      return e.kind == Kind::kByte && e.source == Source::kTester && e.time >= rise->time;
    });
    const double low = sim::ToMs(rise->time - fall->time);
    low_errors.push_back(low - host.low_ms);
    if (first_byte != trace.end()) high_errors.push_back(sim::ToMs(first_byte->time - rise->time) - host.high_ms);
    if (host.timings.size() == 1) {
      realtime += host.timings[0].realtime ? 1 : 0;
      check_gap.push_back(host.timings[0].phases[0].measured_ms - low);
    }
  }
  const Stats cpu = Summarise(cpu_ms);
  const Stats check = Summarise(Magnitudes(check_gap));
  Row low_row = PhaseRow("fast-init low phase error", low_errors, reference,
                         "SETBREAK to CLRBREAK on the line, " + std::to_string(patterns) + " patterns, low 20..30 ms");
  Row high_row = PhaseRow("fast-init high phase error", high_errors, reference,
                          "CLRBREAK to the start request's first start bit (written on the window thread), high 20..50 ms");
  Row cpu_row;
  cpu_row.figure = "fast-init CPU per pattern";
  cpu_row.measured = "median " + Fixed(cpu.median, 3) + " ms, max " + Fixed(cpu.max, 3) + " ms";
  cpu_row.target = "-";
  cpu_row.verdict = Row::Verdict::kReference;
  cpu_row.note = Realtime(realtime, patterns) + "; the self-check's low phase agrees with the line's to p99 " +
                 Fixed(check.p99 * 1000, 1) + " us";
  return {low_row, high_row, cpu_row};
}

// The bit edges of one address pattern against start edge + k * T. Address
// 55 alternates its bits, so each of the ten bit boundaries is a level change
// the line records: the start bit's fall is the reference, the other nine
// edges give one error each.
struct FiveBaudRun {
  std::vector<double> errors, first_edge, ninth_edge, cpu_ms;
  int realtime = 0;
};

FiveBaudRun FiveBaudEdges(int bit_ms, int patterns) {
  FiveBaudRun run;
  auto line = std::make_shared<sim::SimulatedLine>();
  line->Configure([bit_ms](sim::EcuProfile& p) {
    p.five_baud_address = 0x55;
    p.bit_time_ms = bit_ms;
  });
  sim::SimDeviceProvider devices(line);
  BenchWakeupHost host(devices);
  host.address = "55";
  host.bit_ms = bit_ms;
  host.EnsurePortOpen();
  host.Idle(400);
  for (int i = 0; i < patterns; ++i) {
    line->ClearTrace();
    host.timings.clear();
    const double cpu_before = ThreadCpuMs();
    init::FiveBaudInit(host, core::SystemPlatform());
    run.cpu_ms.push_back(ThreadCpuMs() - cpu_before);  // the waits' polls included
    host.Idle(400);  // the ECU's session reply; the line idle before the next pattern
    if (!host.timings.empty() && host.timings[0].realtime) ++run.realtime;
    const auto edges = Edges(line->Trace());
    if (edges.size() < 10) continue;
    const sim::Time start = edges[0].time;
    for (int k = 1; k < 10; ++k) {
      const double error = sim::ToMs(edges[static_cast<std::size_t>(k)].time - start) - k * bit_ms;
      run.errors.push_back(error);
      if (k == 1) run.first_edge.push_back(error);
      if (k == 9) run.ninth_edge.push_back(error);
    }
  }
  return run;
}

std::vector<Row> FiveBaudBits(const BenchOptions& options) {
  const Stats& reference = Reference(options);
  std::vector<Row> rows;
  const struct {
    int bit_ms;
    int patterns;
  } runs[] = {{20, options.quick ? 4 : 40}, {200, options.quick ? 1 : 5}};
  for (const auto& r : runs) {
    const FiveBaudRun run = FiveBaudEdges(r.bit_ms, r.patterns);
    const Stats first = Summarise(Magnitudes(run.first_edge));
    const Stats ninth = Summarise(Magnitudes(run.ninth_edge));
    const Stats cpu = Summarise(run.cpu_ms);
    rows.push_back(PhaseRow("5-baud bit edge error, T = " + std::to_string(r.bit_ms) + " ms", run.errors, reference,
                            std::to_string(r.patterns) + " patterns of address 55, 9 edges each against the start "
                            "bit's fall; edge 1 p99 " + Fixed(first.p99 * 1000, 1) + " us, edge 9 p99 " +
                            Fixed(ninth.p99 * 1000, 1) + " us; CPU per click median " + Fixed(cpu.median, 2) +
                            " ms; " + Realtime(run.realtime, r.patterns)));
  }
  return rows;
}

// The handshake's two answers against an ISO 9141-2 ECU that holds every
// window: the inverted KW2 W4 after KW2, the session request P3 min after
// the inverted address, both from the line's own stamps.
std::vector<Row> HandshakeWindows(const BenchOptions& options) {
  constexpr int kBitMs = 40;
  auto line = std::make_shared<sim::SimulatedLine>(*sim::FindProfile("iso9141-strict"));
  line->Configure([](sim::EcuProfile& p) { p.bit_time_ms = kBitMs; });
  sim::SimDeviceProvider devices(line);
  BenchWakeupHost host(devices);
  host.bit_ms = kBitMs;
  host.EnsurePortOpen();
  host.Idle(400);
  const int runs = options.quick ? 4 : 30;
  std::vector<double> w4_errors, p3_errors, p3_from_ecu;
  int answered = 0;
  for (int i = 0; i < runs; ++i) {
    line->ClearTrace();
    host.log.clear();
    init::FiveBaudInit(host, core::SystemPlatform());
    host.Idle(400);  // the session reply, then the idle a strict ECU wants
    const auto trace = line->Trace();
    std::vector<sim::TraceEntry> ecu, tester;
    for (const auto& e : trace) {
      if (e.kind != Kind::kByte) continue;
      (e.source == Source::kEcu ? ecu : tester).push_back(e);
    }
    // ECU: 55 KW1 KW2, inverted address, then the session reply.
    // Tester: inverted KW2, inverted address, then the session request.
    if (ecu.size() >= 4 && tester.size() >= 3) {
      w4_errors.push_back(sim::ToMs(tester[0].time - ecu[2].end) - static_cast<double>(init::kW4Ms));
      // P3 counts from the last byte on the line: the ECU's inverted address
      // or, when it went later, the tester's own.
      const sim::Time last = std::max(ecu[3].end, tester[1].end);
      p3_errors.push_back(sim::ToMs(tester[2].time - last) - static_cast<double>(init::kP3MinMs));
      p3_from_ecu.push_back(sim::ToMs(tester[2].time - ecu[3].end));
    }
    if (ecu.size() > 4) ++answered;
  }
  auto row = [&](const std::string& figure, const std::vector<double>& errors, const std::string& note) {
    const Stats s = Summarise(Magnitudes(errors));
    const Stats signed_s = Summarise(errors);
    Row r;
    r.figure = figure;
    r.measured = "abs error " + Describe(s, " ms", 3);
    r.target = "p99 <= 0.5 ms";
    r.verdict = s.count > 0 && s.p99 <= 0.5 ? Row::Verdict::kMet : Row::Verdict::kMissed;
    r.note = note + " (signed median " + Fixed(signed_s.median, 3) + " ms); the chunk gap and the reader's "
             "wake-up included; session answered " + std::to_string(answered) + " of " + std::to_string(runs);
    return r;
  };
  return {row("5-baud W4 error (inverted KW2)", w4_errors, "KW2's stop bit to the inverted KW2's start bit against 30 ms"),
          row("5-baud P3 error (session request)", p3_errors,
              "the last byte's stop bit (the tester's extra inverted address) to the session request's start "
              "bit against 55 ms; from the ECU's inverted address median " +
                  Fixed(Summarise(p3_from_ecu).median, 1) + " ms")};
}

}  // namespace

std::vector<Figure> WakeupFigures(const BenchOptions& options) {
  return {
      {"sleep-overshoot", [options] { return SleepOvershoot(options); }},
      {"fast-init", [options] { return FastInitPulse(options); }},
      {"5-baud", [options] { return FiveBaudBits(options); }},
      {"handshake", [options] { return HandshakeWindows(options); }},
  };
}

}  // namespace bench
