// Timing of the two wake-up patterns and the 5-baud handshake's answers as
// the simulated K-line records them. The real sequences (init::FastInit,
// init::FiveBaudInit), made by a session as the window makes them, run with
// the operating system's platform services on this thread, which plays the
// window thread, and drive a real TComm32 opened on the simulated line; the
// line stamps every break operation and byte with the steady clock.

#include <time.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/ioctl.h>
#include <sys/prctl.h>

#include <mutex>

#include "serial/linux_serial_device.h"
#include "serial/posix_system_calls.h"
#include "tests/support/pty_pair.h"
#endif

#include "bench/figure_sets.h"
#include "bench/figures.h"
#include "core/platform_services.h"
#include "core/response_capture.h"
#include "core/window_queue.h"
#include "init/fast_init.h"
#include "init/five_baud_init.h"
#include "init/pattern_timing.h"
#include "serial/comm32.h"
#include "serial/link_control.h"
#include "session/session_events.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/headless_tester.h"

namespace bench {
namespace {

using Kind = sim::TraceEntry::Kind;
using Source = sim::TraceEntry::Source;

// A session as the window has it, over a real serial component (the tests'
// headless tester) with a plain queue this thread drains.
// The queue comes first, so that it outlives the component's threads.
struct BenchQueue {
  core::PlainWindowQueue queue;
};

class BenchWakeupHost : private BenchQueue, public kline_test::HeadlessTester {
 public:
  explicit BenchWakeupHost(serial::DeviceProvider& devices)
      : HeadlessTester(devices, queue, [this] { queue.RunPending(); }, core::SystemPlatform()) {}

  // Lets the line settle and hands everything received to capture.
  void Idle(int ms) {
    (void)queue.RunUntil([] { return false; }, std::chrono::milliseconds(ms));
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

// CPU time the hypervisor gave to other guests while this virtual machine
// wanted it ("steal" in /proc/stat, all vCPUs): a phase error of tens of us
// to milliseconds with no load in the guest is the host stalling a vCPU.
class StealMeter {
 public:
  StealMeter() : start_ms_(TotalMs()) {}
  // "; the host held vCPUs back for 120 ms meanwhile", or nothing where the
  // system does not count it.
  [[nodiscard]] std::string Note() const {
    if (start_ms_ < 0) return "";
    return "; the host held vCPUs back for " + std::to_string(TotalMs() - start_ms_) + " ms meanwhile";
  }

 private:
  static long long TotalMs() {
#ifdef __linux__
    std::FILE* stat = std::fopen("/proc/stat", "r");
    if (stat == nullptr) return -1;
    unsigned long long f[8] = {};
    const int got = std::fscanf(stat, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &f[0], &f[1], &f[2], &f[3],
                                &f[4], &f[5], &f[6], &f[7]);
    std::fclose(stat);
    if (got != 8) return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? static_cast<long long>(f[7] * 1000 / static_cast<unsigned long long>(ticks)) : -1;
#else
    return -1;
#endif
  }
  long long start_ms_;
};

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
  fifo_row.target = "below the 2 ms spin";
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

// The fast-init settings a run goes through, around the standard's 25 ms:
// low 20..30 ms, high 20..50 ms.
int FastInitPatterns(const BenchOptions& options) { return options.quick ? 20 : 240; }
void SetFastInitTimes(BenchWakeupHost& host, int pattern) {
  host.low_ms = 20 + pattern % 11;
  host.high_ms = 20 + (pattern * 7) % 31;
}

std::vector<Row> FastInitPulse(const BenchOptions& options) {
  const Stats& reference = Reference(options);
  auto line = std::make_shared<sim::SimulatedLine>();
  sim::SimDeviceProvider devices(line);
  BenchWakeupHost host(devices);
  host.EnsurePortOpen();
  host.Idle(100);

  const int patterns = FastInitPatterns(options);
  const StealMeter steal;
  std::vector<double> low_errors, high_errors, cpu_ms, check_gap;
  int realtime = 0;
  for (int i = 0; i < patterns; ++i) {
    SetFastInitTimes(host, i);
    line->ClearTrace();
    host.timings.clear();
    const double cpu_before = ThreadCpuMs();
    host.session().FastInit();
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
                 Fixed(check.p99 * 1000, 1) + " us" + steal.Note();
  return {low_row, high_row, cpu_row};
}

#ifdef __linux__
// The tester's own break and write calls on a pseudo-terminal, stamped as
// they enter the kernel (where a UART driver changes the line), like an
// strace of the program. Breaks are no-ops on a pty; what is measured is the
// tester's path to the driver: the pattern clock, the serial component and
// the POSIX device, without the simulated line's own locking.
class StampedCalls final : public serial::PosixSystemCalls {
 public:
  enum class Call { kSetBreak, kClearBreak, kWrite };
  struct Stamp {
    Call call;
    core::Time at;
  };

  int Ioctl(int fd, unsigned long request, void* argument) override {
    if (request == TIOCSBRK || request == TIOCCBRK) Note(request == TIOCSBRK ? Call::kSetBreak : Call::kClearBreak);
    return PosixSystemCalls::Ioctl(fd, request, argument);
  }
  ssize_t Write(int fd, const void* data, std::size_t count) override {
    Note(Call::kWrite);
    return PosixSystemCalls::Write(fd, data, count);
  }
  std::vector<Stamp> Take() {
    std::lock_guard lock(mu_);
    std::vector<Stamp> taken;
    taken.swap(stamps_);
    stamps_.reserve(16);
    return taken;
  }

 private:
  void Note(Call call) {
    const core::Time now = core::SystemPlatform().Now();
    std::lock_guard lock(mu_);  // the writer thread writes too
    stamps_.push_back({call, now});
  }
  std::mutex mu_;
  std::vector<Stamp> stamps_;
};

class StampedPtyProvider final : public serial::DeviceProvider {
 public:
  StampedPtyProvider(std::string path, StampedCalls& calls) : path_(std::move(path)), calls_(calls) {}
  std::unique_ptr<serial::SerialDevice> DeviceFor(std::string_view) override {
    return std::make_unique<serial::LinuxSerialDevice>(path_, calls_);
  }

 private:
  std::string path_;
  StampedCalls& calls_;
};

std::vector<Row> PtyFastInit(const BenchOptions& options) {
  const Stats& reference = Reference(options);
  kline_test::PtyPair pty;
  if (!pty.ok()) return {NotMeasured("fast-init on a pty", "", "no pseudo-terminal here")};
  StampedCalls calls;
  StampedPtyProvider devices(pty.slave_path(), calls);
  BenchWakeupHost host(devices);
  host.EnsurePortOpen();
  host.Idle(100);
  const int patterns = FastInitPatterns(options);
  const StealMeter steal;
  std::vector<double> low_errors, high_errors, low_check, high_check;
  int realtime = 0;
  for (int i = 0; i < patterns; ++i) {
    SetFastInitTimes(host, i);
    host.timings.clear();
    (void)calls.Take();
    host.session().FastInit();
    host.Idle(20);
    (void)pty.Receive(64, std::chrono::milliseconds(0));  // the start request, so the pty never fills
    const auto stamps = calls.Take();
    auto at = [&](StampedCalls::Call call) -> std::optional<core::Time> {
      auto it = std::find_if(stamps.begin(), stamps.end(), [call](const auto& s) { return s.call == call; });
      if (it == stamps.end()) return std::nullopt;
      return it->at;
    };
    const auto fall = at(StampedCalls::Call::kSetBreak);
    const auto rise = at(StampedCalls::Call::kClearBreak);
    const auto write = at(StampedCalls::Call::kWrite);
    if (!fall || !rise || !write) continue;
    const double low = core::Ms(*rise - *fall);
    const double high = core::Ms(*write - *rise);
    low_errors.push_back(low - host.low_ms);
    high_errors.push_back(high - host.high_ms);
    if (host.timings.size() == 1) {
      realtime += host.timings[0].realtime ? 1 : 0;
      low_check.push_back(host.timings[0].phases[0].measured_ms - low);
      high_check.push_back(host.timings[0].phases[1].measured_ms - high);
    }
  }
  // The self-check stamps after each break call and before the request is
  // handed to the serial component; how far that is from the kernel's view.
  auto check = [](const std::vector<double>& gaps) {
    const Stats s = Summarise(gaps);
    return "; the self-check reads it median " + Fixed(s.median * 1000, 1) + " us off";
  };
  const std::string of = std::to_string(patterns) + " patterns, " + Realtime(realtime, patterns);
  return {PhaseRow("fast-init low phase error, pty", low_errors, reference,
                   "TIOCSBRK to TIOCCBRK as they enter the kernel on a pseudo-terminal, " + of + check(low_check)),
          PhaseRow("fast-init high phase error, pty", high_errors, reference,
                   "TIOCCBRK to the start request's write(2), written on the window thread, " + of +
                       check(high_check) + steal.Note())};
}
#endif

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
    host.session().FiveBaudInit();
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
    const StealMeter steal;
    const FiveBaudRun run = FiveBaudEdges(r.bit_ms, r.patterns);
    const Stats first = Summarise(Magnitudes(run.first_edge));
    const Stats ninth = Summarise(Magnitudes(run.ninth_edge));
    const Stats cpu = Summarise(run.cpu_ms);
    rows.push_back(PhaseRow("5-baud bit edge error, T = " + std::to_string(r.bit_ms) + " ms", run.errors, reference,
                            std::to_string(r.patterns) + " patterns of address 55, 9 edges each against the start "
                            "bit's fall; edge 1 p99 " + Fixed(first.p99 * 1000, 1) + " us, edge 9 p99 " +
                            Fixed(ninth.p99 * 1000, 1) + " us; CPU per click median " + Fixed(cpu.median, 2) +
                            " ms; " + Realtime(run.realtime, r.patterns) + steal.Note()));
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
    host.session().FiveBaudInit();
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
      w4_errors.push_back(sim::ToMs(tester[0].time - ecu[2].end) - core::Ms(init::kW4));
      // P3 counts from the last byte on the line: the ECU's inverted address
      // or, when it went later, the tester's own.
      const sim::Time last = std::max(ecu[3].end, tester[1].end);
      p3_errors.push_back(sim::ToMs(tester[2].time - last) - core::Ms(init::kP3Min));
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

// Fast inits under load, against the strict KWP2000 ECU (TiniL 25 +- 1 ms):
// a pattern the machine stalled goes unanswered, and the session makes the
// wake-up again after W5, at most twice. Busy threads, one per core at
// normal priority, load the machine meanwhile; the figures are how many
// patterns came out stalled, how many wake-ups were made again, and how many
// were answered in the end.
std::vector<Row> WakeupRetriesUnderLoad(const BenchOptions& options) {
  auto line = std::make_shared<sim::SimulatedLine>(*sim::FindProfile("kwp2000-strict"));
  sim::SimDeviceProvider devices(line);
  BenchWakeupHost host(devices);
  host.low_ms = 25;
  host.high_ms = 25;
  struct Verdicts final : session::SessionEvents {
    void WakeupVerdictMade(const session::WakeupVerdict& v) override {
      ++made;
      if (v.answered) ++answered;
    }
    int made = 0;
    int answered = 0;
  } verdicts;
  host.session().AddObserver(verdicts);
  host.EnsurePortOpen();
  host.Idle(400);

  std::atomic<bool> loading{true};
  std::vector<std::thread> load;
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i) {
    load.emplace_back([&loading] {
      volatile std::uint64_t spin = 0;
      while (loading.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }
  const int wakeups = options.quick ? 10 : 100;
  int patterns = 0, stalled = 0, realtime = 0;
  std::vector<int> retries;  // per wake-up
  for (int i = 0; i < wakeups; ++i) {
    host.timings.clear();
    host.log.clear();
    host.session().FastInit();
    host.Idle(350);  // the answer, then the idle the strict ECU wants before the next
    for (const init::PatternTiming& t : host.timings) {
      ++patterns;
      if (!init::StalledPhases(t).empty()) ++stalled;
      if (t.realtime) ++realtime;
    }
    retries.push_back(static_cast<int>(std::count_if(host.log.begin(), host.log.end(), [](const std::string& l) {
      return l.find("again after W5") != std::string::npos;
    })));
  }
  loading = false;
  for (std::thread& t : load) t.join();
  (void)host.session().Close();  // the last verdict
  host.session().RemoveObserver(verdicts);

  const auto count = [&](int n) { return std::count(retries.begin(), retries.end(), n); };
  Row row;
  row.figure = "fast-init retries under load";
  row.measured = std::to_string(wakeups) + " wake-ups, " + std::to_string(patterns) +
                 " patterns: " + std::to_string(stalled) + " stalled (" +
                 Fixed(patterns > 0 ? 100.0 * stalled / patterns : 0, 1) + " %); made again once " +
                 std::to_string(count(1)) + ", twice " + std::to_string(count(2)) + "; answered " +
                 std::to_string(verdicts.answered) + " of " + std::to_string(verdicts.made);
  row.target = "every wake-up answered";
  row.verdict = verdicts.made == wakeups && verdicts.answered == wakeups ? Row::Verdict::kMet : Row::Verdict::kMissed;
  row.note =
      "strict KWP2000 ECU (TiniL 25 +- 1 ms), low and high 25 ms, a stall is a phase more than 1 ms off its "
      "set time; " +
      std::to_string(cores) + " busy threads at normal priority meanwhile; " + Realtime(realtime, patterns) +
      "; each retry waits W5 (300 ms) first";
  return {row};
}

}  // namespace

std::vector<Figure> WakeupFigures(const BenchOptions& options) {
  return {
      {"sleep-overshoot", [options] { return SleepOvershoot(options); }},
      {"fast-init", [options] { return FastInitPulse(options); }},
#ifdef __linux__
      {"fast-init-pty", [options] { return PtyFastInit(options); }},
#endif
      {"5-baud", [options] { return FiveBaudBits(options); }},
      {"handshake", [options] { return HandshakeWindows(options); }},
      {"wakeup-retry", [options] { return WakeupRetriesUnderLoad(options); }},
  };
}

}  // namespace bench
