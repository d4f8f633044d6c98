// The soak run: the real window TForm1, headless, polls the whole default
// request list cyclically against the simulated ECU for the given time while
// the line misbehaves in a fixed round of faults:
//   garbage bytes, a run of NUL bytes, a silent ECU, a 32 KiB burst, and a
//   pulled cable, plugged back, followed by "Close" and "OpenPort" (and a
//   fast init when the ECU fell asleep meanwhile; "SendC" pressed twice when
//   a cyclic send found the cable out and polling halted on the error).
// It checks, prints and exits non-zero when one fails:
//   - every byte the simulated line delivered to the serial component's
//     reader was handed to the window's receive handler;
//   - resident memory stops growing once the run has warmed up (the first
//     minute, or the first third of a shorter run; the window's line trace
//     ring is full from the start, so that what grows after is a leak);
//   - the window thread never stalls for more than 100 ms: a probe thread
//     posts to it every 10 ms, as the reader does, and the wait until the
//     posted work runs is the stall;
//   - polling is still going at the end.
//   kline_soak [minutes]   (default 10; fractions allowed)

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_probe.h"
#include "console/error_box.h"
#include "console/qt_window_queue.h"
#include "console/tform1.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "trace/line_trace.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void RunEventLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

constexpr double kStallLimitMs = 100;
// Resident memory may wander by this much after the warm-up (allocator
// arenas, Qt's caches) without counting as growth.
constexpr double kMemorySlackMiB = 4;

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (!(minutes > 0)) {
    std::fprintf(stderr, "usage: %s [minutes]\n", argv[0]);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);

  auto line = std::make_shared<sim::SimulatedLine>();
  line->SetTraceCapacity(4096);  // the counters keep the totals; the trace only the recent past
  sim::SimDeviceProvider devices(line);
  console::RecordingErrorBox errors;
  console::TForm1 form(console::WindowServices{&devices, nullptr, &errors, nullptr, {}, nullptr});
  form.show();
  // The window's line trace ring filled first: it grows to its million
  // events over a long run by design, and would otherwise spend the memory
  // allowance below on itself, hiding a leak.
  {
    trace::LineTraceRecorder& ring = form.LineTrace();
    trace::TraceEvent filler;
    filler.kind = trace::TraceKind::kNote;
    while (ring.Size() < ring.Capacity()) ring.Append(filler);
  }

  std::uint64_t handed_bytes = 0, handed_chunks = 0;
  const auto original = form.Comm321.OnReceiveData;
  form.Comm321.OnReceiveData = [&](const void* buffer, std::uint16_t length) {
    handed_bytes += length;
    ++handed_chunks;
    original(buffer, length);
  };

  // Stall probe.
  console::QtWindowQueue probe_queue(&form);
  std::atomic<bool> probing{true};
  double worst_stall_ms = 0;
  double worst_stall_at_s = 0;
  const auto run_start = Clock::now();
  std::thread probe([&] {
    while (probing) {
      const auto posted = Clock::now();
      probe_queue.Post([&, posted] {
        const auto now = Clock::now();
        const double waited = Ms(now - posted);
        if (waited > worst_stall_ms) {
          worst_stall_ms = waited;
          worst_stall_at_s = Seconds(now - run_start);
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  auto click = [&form](auto handler, QObject* button) {
    form.CallHandler([&] { (form.*handler)(button); });
  };
  auto wake_if_asleep = [&] {
    if (line->EcuState() != sim::SimulatedEcu::State::kSession) {
      click(&console::TForm1::Button8Click, form.Button8);  // "FastInit+Init"
      RunEventLoop(300);
    }
  };

  click(&console::TForm1::Button1Click, form.Button1);  // "OpenPort", row 0
  RunEventLoop(100);
  wake_if_asleep();
  click(&console::TForm1::Button5Click, form.Button5);  // "SendC"

  const double total_s = minutes * 60;
  const double warm_up_s = std::min(60.0, total_s / 3);
  std::vector<std::pair<double, double>> rss_mib;  // (second, MiB)
  std::mt19937 random(1234);
  int rounds = 0, fast_inits_after_faults = 0, polling_restarts = 0;
  bool cable_pulled = false;

  // One round of faults, each followed by that many ms of polling; about
  // 18 s in all. The run ends after the step in progress when time is up.
  auto elapsed = [&] { return Seconds(Clock::now() - run_start); };
  auto plug_in_and_reopen = [&] {
    line->SetCablePulled(false);
    cable_pulled = false;
    click(&console::TForm1::Button2Click, form.Button2);  // "Close"
    click(&console::TForm1::Button1Click, form.Button1);  // "OpenPort"
    RunEventLoop(100);
    if (line->EcuState() != sim::SimulatedEcu::State::kSession) ++fast_inits_after_faults;
    wake_if_asleep();
    // A cyclic send while the cable was out could not reopen the port and
    // halted polling behind an error box; the operator presses "SendC" twice.
    if (form.CyclicOn && !form.Timer1->Enabled()) {
      click(&console::TForm1::Button5Click, form.Button5);
      click(&console::TForm1::Button5Click, form.Button5);
      ++polling_restarts;
    }
  };
  const std::vector<std::pair<std::function<void()>, int>> round = {
      {[&] {
         std::vector<std::uint8_t> garbage(48);
         for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
         line->InjectBytes(garbage, sim::Ms(0.3));
       }, 2000},
      {[&] { line->InjectBytes(std::vector<std::uint8_t>(24, 0x00), sim::Ms(2)); }, 2000},
      {[&] { line->SetSilent(true); }, 3000},
      {[&] { line->SetSilent(false); }, 2000},
      {[&] { line->InjectBurst(32768); }, 3000},
      {[&] {
         line->SetCablePulled(true);
         cable_pulled = true;
       }, 1500},
      {[&] { plug_in_and_reopen(); ++rounds; }, 4000},
  };
  for (std::size_t i = 0; elapsed() < total_s; i = (i + 1) % round.size()) {
    round[i].first();
    RunEventLoop(round[i].second);
    rss_mib.emplace_back(elapsed(), bench::OwnResidentKiB() / 1024.0);
  }
  // End on a sound line (an answering ECU, the cable in), then see that
  // requests still go out.
  line->SetSilent(false);
  if (cable_pulled) plug_in_and_reopen();
  const std::uint64_t tester_bytes_before_end = line->Counters().tester_bytes;
  RunEventLoop(1000);
  const bool polling_at_end = form.CyclicOn && form.Timer1->Enabled() &&
                              line->Counters().tester_bytes > tester_bytes_before_end;
  click(&console::TForm1::Button5Click, form.Button5);  // polling off
  RunEventLoop(300);
  bool can_close = true;
  form.FormCloseQuery(&form, can_close);
  RunEventLoop(300);  // chunks posted before the close still arrive
  probing = false;
  probe.join();
  RunEventLoop(50);

  const sim::LineCounters counters = line->Counters();
  double rss_at_warm_up = 0, rss_after_max = 0, rss_end = 0;
  for (const auto& [t, mib] : rss_mib) {
    if (t <= warm_up_s) rss_at_warm_up = mib;
    else rss_after_max = std::max(rss_after_max, mib);
    rss_end = mib;
  }
  if (rss_after_max == 0) rss_after_max = rss_end;
  const double growth = rss_after_max - rss_at_warm_up;

  const bool bytes_ok = handed_bytes == counters.bytes_delivered;
  const bool memory_ok = growth <= kMemorySlackMiB;
  const bool stall_ok = worst_stall_ms <= kStallLimitMs;
  const bool answered = counters.ecu_bytes > 0;

  auto verdict = [](bool ok) { return ok ? "ok" : "FAILED"; };
  std::printf("soak: %.1f min, %d whole fault rounds, %d fast inits after a fault put the ECU to sleep, "
              "%d restarts of polling halted by the pulled cable\n",
              Seconds(Clock::now() - run_start) / 60, rounds, fast_inits_after_faults, polling_restarts);
  std::printf("| check | figure | limit | result |\n|---|---|---|---|\n");
  std::printf("| bytes delivered by the line = bytes handed to the window | %llu = %llu (%llu chunks) | equal | %s |\n",
              static_cast<unsigned long long>(counters.bytes_delivered),
              static_cast<unsigned long long>(handed_bytes),
              static_cast<unsigned long long>(handed_chunks), verdict(bytes_ok));
  std::printf("| resident memory growth after %.0f s | %.2f MiB (%.1f -> max %.1f, end %.1f MiB) | <= %.0f MiB | %s |\n",
              warm_up_s, growth, rss_at_warm_up, rss_after_max, rss_end, kMemorySlackMiB,
              verdict(memory_ok));
  std::printf("| longest window-thread stall | %.1f ms (at %.1f s) | <= %.0f ms | %s |\n", worst_stall_ms,
              worst_stall_at_s, kStallLimitMs, verdict(stall_ok));
  std::printf("| polling still going at the end | %s | yes | %s |\n", polling_at_end ? "yes" : "no",
              verdict(polling_at_end));
  std::printf("| ECU answered | %llu ECU bytes, %llu tester bytes, %llu injected | some | %s |\n",
              static_cast<unsigned long long>(counters.ecu_bytes),
              static_cast<unsigned long long>(counters.tester_bytes),
              static_cast<unsigned long long>(counters.injected_bytes), verdict(answered));
  std::printf("error boxes shown: %zu%s\n", errors.shown.size(),
              errors.shown.empty() ? "" : (" (first: " + errors.shown.front().text.toStdString() + ")").c_str());
  std::fflush(stdout);
  return bytes_ok && memory_ok && stall_ok && polling_at_end && answered ? 0 : 1;
}
