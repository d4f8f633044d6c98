// Timing of the two wake-up patterns as the simulated K-line records them.
// The real sequences (init::FastInit, init::FiveBaudInit) run with the
// operating system's sleeps on this thread, which plays the window thread,
// and drive a real TComm32 opened on the simulated line; the line stamps
// every break operation and byte with the steady clock.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/figure_sets.h"
#include "bench/figures.h"
#include "core/comm32.h"
#include "core/link_control.h"
#include "core/platform_services.h"
#include "core/response_capture.h"
#include "core/window_queue.h"
#include "init/fast_init.h"
#include "init/five_baud_init.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/headless_tester.h"

namespace bench {
namespace {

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

// The operating system's sleeps, each one's overshoot noted: how much of a
// phase's error the sleep itself made.
class TimedPlatform : public core::PlatformServices {
 public:
  void Sleep(std::uint32_t ms) override { Timed(ms, [&] { os_.Sleep(ms); }); }
  void SleepEx(std::uint32_t ms) override { Timed(ms, [&] { os_.SleepEx(ms); }); }
  void TimeBeginPeriod(std::uint32_t ms) override { os_.TimeBeginPeriod(ms); }
  void TimeEndPeriod(std::uint32_t ms) override { os_.TimeEndPeriod(ms); }

  std::vector<double> overshoot_ms;  // per sleep, in call order

 private:
  template <class F>
  void Timed(std::uint32_t ms, F&& sleep) {
    const auto before = sim::Clock::now();
    sleep();
    overshoot_ms.push_back(sim::ToMs(sim::Clock::now() - before) - ms);
  }
  core::PlatformServices& os_ = core::SystemPlatform();
};

std::vector<sim::TraceEntry> Edges(const std::vector<sim::TraceEntry>& trace) {
  std::vector<sim::TraceEntry> edges;
  for (const auto& e : trace) {
    if (e.kind != sim::TraceEntry::Kind::kByte) edges.push_back(e);
  }
  return edges;
}

std::vector<Row> FastInitPulse(const BenchOptions& options) {
  auto line = std::make_shared<sim::SimulatedLine>();
  sim::SimDeviceProvider devices(line);
  BenchWakeupHost host(devices);
  host.EnsurePortOpen();
  host.Idle(100);

  // Set values around the standard's 25 ms: low 20..30 ms, high 20..50 ms.
  const int patterns = options.quick ? 20 : 240;
  std::vector<double> low_errors, high_errors, low_sleep_late, high_sleep_late;
  for (int i = 0; i < patterns; ++i) {
    host.low_ms = 20 + i % 11;
    host.high_ms = 20 + (i * 7) % 31;
    line->ClearTrace();
    TimedPlatform platform;
    init::FastInit(host, platform);
    // Sleep 20, SleepEx low, SleepEx high.
    if (platform.overshoot_ms.size() == 3) {
      low_sleep_late.push_back(platform.overshoot_ms[1]);
      high_sleep_late.push_back(platform.overshoot_ms[2]);
    }
    host.Idle(40);  // the start request's echo and the ECU's answer
    const auto trace = line->Trace();
    const auto edges = Edges(trace);
    auto fall = std::find_if(edges.begin(), edges.end(),
                             [](const auto& e) { return e.kind == sim::TraceEntry::Kind::kLineLow; });
    if (fall == edges.end() || fall + 1 == edges.end()) continue;
    const auto rise = fall + 1;
    auto first_byte = std::find_if(trace.begin(), trace.end(), [&](const sim::TraceEntry& e) {
      return e.kind == sim::TraceEntry::Kind::kByte && e.source == sim::TraceEntry::Source::kTester &&
             e.time >= rise->time;
    });
    low_errors.push_back(sim::ToMs(rise->time - fall->time) - host.low_ms);
    if (first_byte != trace.end()) {
      high_errors.push_back(sim::ToMs(first_byte->time - rise->time) - host.high_ms);
    }
  }
  const Stats low = Summarise(Magnitudes(low_errors));
  const Stats high = Summarise(Magnitudes(high_errors));
  const Stats high_signed = Summarise(high_errors);

  Row low_row;
  low_row.figure = "fast-init low phase error";
  low_row.measured = "abs error " + Describe(low, " ms", 3);
  low_row.target = "p99 <= 0.25 ms (ISO 14230-2: +-1 ms)";
  low_row.verdict = low.count > 0 && low.p99 <= 0.25 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  const Stats low_sleep = Summarise(low_sleep_late);
  const Stats high_sleep = Summarise(high_sleep_late);
  low_row.note = "SETBREAK to CLRBREAK on the line, " + std::to_string(patterns) +
                 " patterns, low 20..30 ms; of it the sleep's own overshoot median " +
                 Fixed(low_sleep.median, 3) + " ms, p99 " + Fixed(low_sleep.p99, 3) + " ms";
  Row high_row;
  high_row.figure = "fast-init high phase error";
  high_row.measured = "abs error " + Describe(high, " ms", 3);
  high_row.target = "p99 <= 0.25 ms (ISO 14230-2: +-1 ms)";
  high_row.verdict = high.count > 0 && high.p99 <= 0.25 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  high_row.note = "CLRBREAK to the start request's first start bit (writer thread included; "
                  "signed median " + Fixed(high_signed.median, 3) + " ms), high 20..50 ms; of it "
                  "the sleep's own overshoot median " + Fixed(high_sleep.median, 3) + " ms, p99 " +
                  Fixed(high_sleep.p99, 3) + " ms";
  return {low_row, high_row};
}

// The bit edges of one address pattern against start edge + k * T. Address
// 55 alternates its bits, so each of the ten bit boundaries is a level change
// the line records: the start bit's fall is the reference, the other nine
// edges give one error each.
void FiveBaudEdges(int bit_ms, int patterns, std::vector<double>& errors,
                   std::vector<double>& sleeps_late) {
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
    TimedPlatform platform;
    init::FiveBaudInit(host, platform);
    host.Idle(400);  // the ECU's session reply; the line idle before the next pattern
    const auto edges = Edges(line->Trace());
    if (edges.size() < 10) continue;
    const sim::Time start = edges[0].time;
    // Sleep 20, then one sleep of T after each of the first nine edges.
    double late = 0;
    for (int k = 1; k < 10; ++k) {
      errors.push_back(sim::ToMs(edges[static_cast<std::size_t>(k)].time - start) - k * bit_ms);
      if (platform.overshoot_ms.size() > static_cast<std::size_t>(k)) {
        late += platform.overshoot_ms[static_cast<std::size_t>(k)];
        sleeps_late.push_back(late);
      }
    }
  }
}

std::vector<Row> FiveBaudBits(const BenchOptions& options) {
  std::vector<Row> rows;
  const struct {
    int bit_ms;
    int patterns;
  } runs[] = {{20, options.quick ? 4 : 40}, {200, options.quick ? 1 : 5}};
  for (const auto& run : runs) {
    std::vector<double> errors, sleeps_late;
    FiveBaudEdges(run.bit_ms, run.patterns, errors, sleeps_late);
    const Stats s = Summarise(Magnitudes(errors));
    const Stats late = Summarise(sleeps_late);
    Row row;
    row.figure = "5-baud bit edge error, T = " + std::to_string(run.bit_ms) + " ms";
    row.measured = "abs error " + Describe(s, " ms", 3);
    row.target = "p99 <= 0.5 ms per edge";
    row.verdict = s.count > 0 && s.p99 <= 0.5 ? Row::Verdict::kMet : Row::Verdict::kMissed;
    row.note = std::to_string(run.patterns) + " patterns of address 55, 9 edges each against "
               "the start bit's fall; of it the overshoot of the sleeps before each edge, added "
               "up, median " + Fixed(late.median, 3) + " ms, p99 " + Fixed(late.p99, 3) + " ms";
    rows.push_back(row);
  }
  return rows;
}

// What the figures above rest on: how much later than asked a sleep of the
// operating system's platform services ends on this machine, with the 1 ms
// resolution held (as during a pattern).
std::vector<Row> SleepOvershoot(const BenchOptions& options) {
  auto& platform = core::SystemPlatform();
  const int samples = options.quick ? 200 : 2000;
  std::vector<double> late;
  platform.TimeBeginPeriod(1);
  for (int i = 0; i < samples; ++i) {
    const std::uint32_t ms = 1 + static_cast<std::uint32_t>(i % 5);
    const auto before = sim::Clock::now();
    platform.SleepEx(ms);
    late.push_back(sim::ToMs(sim::Clock::now() - before) - ms);
  }
  platform.TimeEndPeriod(1);
  const Stats s = Summarise(late);
  Row row;
  row.figure = "sleep overshoot (what the pulses rest on)";
  row.measured = Describe(s, " ms", 3);
  row.target = "-";
  row.verdict = Row::Verdict::kReference;
  row.note = "SleepEx 1..5 ms under the 1 ms resolution, this machine's wake-up latency";
  return {row};
}

}  // namespace

std::vector<Figure> WakeupFigures(const BenchOptions& options) {
  return {
      {"sleep-overshoot", [options] { return SleepOvershoot(options); }},
      {"fast-init", [options] { return FastInitPulse(options); }},
      {"5-baud", [options] { return FiveBaudBits(options); }},
  };
}

}  // namespace bench
