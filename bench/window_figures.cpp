// Figures of the real window TForm1, headless: how many chunks per second
// its thread handles, how long a chunk takes from the simulated line to the
// receive handler, and how close cyclic polling comes to what the line
// allows.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/figure_sets.h"
#include "bench/figures.h"
#include "bench/process_probe.h"
#include "console/error_box.h"
#include "console/qt_window_queue.h"
#include "console/tform1.h"
#include "serial/linux_serial_device.h"
#include "serial/serial_device.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "trace/line_trace.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

class NoDevices : public serial::DeviceProvider {
 public:
  std::unique_ptr<serial::SerialDevice> DeviceFor(std::string_view) override { return nullptr; }
};

// The far end of a pseudo-terminal; the slave is the port under test.
struct PtyFarEnd {
  PtyFarEnd() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    char name[128];
    if (ptsname_r(master, name, sizeof name) == 0) slave_path = name;
  }
  ~PtyFarEnd() {
    if (master >= 0) ::close(master);
  }
  PtyFarEnd(const PtyFarEnd&) = delete;
  PtyFarEnd& operator=(const PtyFarEnd&) = delete;
  [[nodiscard]] bool ok() const { return master >= 0 && !slave_path.empty(); }
  int master = -1;
  std::string slave_path;
};

// The line's worst case: one-byte chunks, each ended by a gap just over 1 ms
// after a byte of 0.96 ms at 10400 baud.
constexpr double kLineWorstChunksPerSecond = 1040;

// One-byte chunks posted to the window thread the way the serial component
// posts them, with the log at its limit and a request row selected. Every
// twelfth chunk the buffers are set as a send sets them, so echo removal is
// searched for again and the reply row keeps changing.
// With `values_window`, the Values window is open: its decoding rides on the
// session's frames, not on the chunks, so the rate must not fall.
std::vector<Row> WindowThroughput(const BenchOptions& options, bool values_window = false) {
  NoDevices devices;
  console::RecordingErrorBox errors;
  console::TForm1 form(console::WindowServices{&devices, nullptr, &errors, nullptr, {}, nullptr});
  form.show();
  if (values_window) form.ShowValues();
  QApplication::processEvents();
  form.ListBox1->SetItemIndex(6);  // "68 6A F1 01 0C"

  // Echo and reply of the selected request, with its checksum.
  const std::uint8_t stream[] = {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0,
                                 0x48, 0x6B, 0x10, 0x41, 0x0C, 0x1B};
  std::size_t at = 0;
  auto one_chunk = [&] {
    if (at % sizeof stream == 0) {
      form.Rx.RxHex.clear();
      form.Rx.NoteSent(core::ByteString(stream, sizeof stream - 6));
    }
    const std::uint8_t byte = stream[at++ % sizeof stream];
    form.Comm321.OnReceiveData(&byte, 1);
  };
  // Fill the log to its limit first.
  for (int i = 0; i < console::kLogRowLimit + 20; ++i) one_chunk();
  QApplication::processEvents();

  console::QtWindowQueue queue(&form);
  const int rounds = options.quick ? 3 : 20;
  const int per_round = 2000;
  std::vector<double> per_chunk_us;
  std::vector<double> round_rates;
  for (int r = 0; r < rounds; ++r) {
    QEventLoop loop;
    Clock::time_point first, previous, last;
    int handled = 0;
    for (int i = 0; i < per_round; ++i) {
      queue.Post([&] {
        const auto now = Clock::now();
        if (handled == 0) first = now;
        else per_chunk_us.push_back(Us(now - previous));  // one whole chunk, dispatch included
        previous = now;
        one_chunk();
        if (++handled == per_round) {
          last = Clock::now();
          loop.quit();
        }
      });
    }
    loop.exec();
    round_rates.push_back(per_round / std::chrono::duration<double>(last - first).count());
  }
  const Stats rate = Summarise(round_rates);
  const Stats chunk = Summarise(per_chunk_us);
  const int rows = form.Memo1->DisplayedRowCount();

  Row row;
  row.figure = values_window ? "window throughput, Values window open (one-byte chunks, log full)"
                             : "window throughput (one-byte chunks, log full)";
  row.measured = Fixed(rate.median, 0) + " chunks/s median of " + std::to_string(rounds) +
                 " rounds (worst round " + Fixed(rate.min, 0) + "); per chunk " +
                 Describe(chunk, " us", 1);
  const double needed = 20 * kLineWorstChunksPerSecond;
  row.target = ">= " + Fixed(needed, 0) + " chunks/s (20 x 1040)";
  row.verdict = rate.median >= needed ? Row::Verdict::kMet : Row::Verdict::kMissed;
  row.note = "log held at " + std::to_string(rows) + " rows";
  return {row};
}

// The simulated line's device with a stopwatch on Read: when each chunk
// left the device for the serial component's reader, so that the latency
// splits into the device's part (the 1 ms gap, the reader's wake-up) and the
// rest (hand-over to the window thread, its wake-up, dispatch).
class TimedDevice : public serial::SerialDevice {
 public:
  TimedDevice(std::unique_ptr<serial::SerialDevice> inner, std::mutex& mutex,
              std::vector<std::pair<Clock::time_point, std::size_t>>& reads)
      : inner_(std::move(inner)), mutex_(mutex), reads_(reads) {}
  serial::OpenResult Open(const serial::LinkSettings& settings) override { return inner_->Open(settings); }
  void Close() override { inner_->Close(); }
  serial::ReadResult Read(std::size_t max_bytes) override {
    serial::ReadResult result = inner_->Read(max_bytes);
    const auto now = Clock::now();
    if (!result.bytes.empty()) {
      std::lock_guard lock(mutex_);
      reads_.emplace_back(now, result.bytes.size());
    }
    return result;
  }
  serial::WriteStatus Write(const std::uint8_t* data, std::size_t count) override {
    return inner_->Write(data, count);
  }
  void Cancel() override { inner_->Cancel(); }
  bool SetBreak(bool on) override { return inner_->SetBreak(on); }
  bool SetModemOutputs(bool dtr, bool rts) override { return inner_->SetModemOutputs(dtr, rts); }
  serial::ModemInputs ReadModemInputs() override { return inner_->ReadModemInputs(); }

 private:
  std::unique_ptr<serial::SerialDevice> inner_;
  std::mutex& mutex_;
  std::vector<std::pair<Clock::time_point, std::size_t>>& reads_;
};

class TimedDevices : public serial::DeviceProvider {
 public:
  explicit TimedDevices(serial::DeviceProvider& inner) : inner_(inner) {}
  std::unique_ptr<serial::SerialDevice> DeviceFor(std::string_view name) override {
    auto device = inner_.DeviceFor(name);
    if (!device) return nullptr;
    return std::make_unique<TimedDevice>(std::move(device), mutex, reads);
  }
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, std::size_t>> reads;  // (returned, bytes)

 private:
  serial::DeviceProvider& inner_;
};

// Runs the window's event loop for `ms`.
void RunEventLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Cyclic polling of the default request list by the real window against the
// simulated ECU, woken first by the window's own fast initialisation. Every
// chunk's arrival at the receive handler is stamped; afterwards the line's
// trace says when the chunk's last byte had arrived (its stop bit done) and
// when each request and reply stood on the line.
//
// With `trace_window`, the line trace window is open and following, as
// after 100 s of polling: the ring holds that many seconds of one-byte
// chunks since the wake-up (put in before the polling), which the window
// and its wake-up plot draw as it goes on.
std::vector<Row> PollingSession(const BenchOptions& options, bool trace_window = false) {
  auto line = std::make_shared<sim::SimulatedLine>();
  sim::SimDeviceProvider sim_devices(line);
  TimedDevices devices(sim_devices);
  console::RecordingErrorBox errors;
  console::TForm1 form(console::WindowServices{&devices, nullptr, &errors, nullptr, {}, nullptr});
  form.show();

  struct Handled {
    Clock::time_point at;
    std::uint64_t bytes_so_far;
  };
  std::vector<Handled> handled;
  handled.reserve(1 << 16);
  bool recording = false;
  std::uint64_t bytes_so_far = 0;
  const auto original = form.Comm321.OnReceiveData;
  form.Comm321.OnReceiveData = [&](const void* buffer, std::uint16_t length) {
    const auto now = Clock::now();
    if (recording) {
      bytes_so_far += length;
      handled.push_back({now, bytes_so_far});
    }
    original(buffer, length);
  };

  form.Button1Click(form.Button1);  // "OpenPort": row 0 selected
  RunEventLoop(100);
  form.Button8Click(form.Button8);  // "FastInit+Init" with the defaults
  RunEventLoop(300);
  const bool awake = line->EcuState() == sim::SimulatedEcu::State::kSession;
  constexpr int kEarlierSeconds = 100;
  if (trace_window) {
    trace::LineTraceRecorder& lt = form.LineTrace();
    const std::uint8_t request[] = {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0};
    const std::uint8_t reply[] = {0x48, 0x6B, 0x10, 0x41, 0x0C, 0x1A, 0xF8};
    core::Time t = lt.Clock().Now();
    for (int cycle = 0; cycle < kEarlierSeconds * 8; ++cycle) {  // 8 requests a second, as the default list
      lt.RequestSent(cycle % 13);
      lt.WriteHandedOver(request, sizeof request, t);
      for (const std::uint8_t b : request) lt.Received(&b, 1, t += std::chrono::microseconds(962));
      t += std::chrono::milliseconds(30);
      for (const std::uint8_t b : reply) lt.Received(&b, 1, t += std::chrono::microseconds(962));
      t += std::chrono::milliseconds(60);
    }
    form.ShowLineTrace();
    RunEventLoop(300);
  }

  // A probe thread posts to the window thread every 7 ms, as the reader
  // does: how long the window thread takes to get to posted work shows how
  // much of the latency is the window thread being busy.
  console::QtWindowQueue probe_queue(&form);
  std::vector<double> dispatch_ms;
  std::atomic<bool> probing{true};
  std::thread probe([&] {
    while (probing) {
      const auto posted = Clock::now();
      probe_queue.Post([&dispatch_ms, posted] { dispatch_ms.push_back(Ms(Clock::now() - posted)); });
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
  });

  line->ClearTrace();
  std::size_t reads_before;
  {
    std::lock_guard lock(devices.mutex);
    reads_before = devices.reads.size();
  }
  recording = true;
  const int interval_ms = form.SpinEdit3->Value();
  form.Button5Click(form.Button5);  // "SendC"
  const int seconds = options.quick ? 3 : 15;
  RunEventLoop(seconds * 1000);
  form.Button5Click(form.Button5);
  probing = false;
  probe.join();
  RunEventLoop(300);  // the last reply reaches the window
  recording = false;
  const auto trace = line->Trace();
  bool closing = true;
  form.FormCloseQuery(&form, closing);

  // Arrival of each delivered byte, in delivery order.
  std::vector<sim::Time> arrivals;
  for (const auto& e : trace) {
    if (e.kind == sim::TraceEntry::Kind::kByte) arrivals.push_back(e.end);
  }
  std::sort(arrivals.begin(), arrivals.end());
  std::vector<double> latency_ms, device_ms, handover_ms;
  for (const auto& h : handled) {
    if (h.bytes_so_far == 0 || h.bytes_so_far > arrivals.size()) continue;
    latency_ms.push_back(Ms(h.at - arrivals[h.bytes_so_far - 1]));
  }
  // The device's reads since recording began, in order, matched to the
  // handled chunks one for one.
  {
    std::lock_guard lock(devices.mutex);
    std::uint64_t read_bytes = 0;
    std::size_t next = 0;
    for (std::size_t r = reads_before; r < devices.reads.size() && next < handled.size(); ++r) {
      read_bytes += devices.reads[r].second;
      if (read_bytes != handled[next].bytes_so_far || read_bytes > arrivals.size()) break;
      device_ms.push_back(Ms(devices.reads[r].first - arrivals[read_bytes - 1]));
      handover_ms.push_back(Ms(handled[next].at - devices.reads[r].first));
      ++next;
    }
  }

  // Exchanges: a run of tester bytes, then the ECU's bytes until the next run.
  struct Exchange {
    sim::Time request_start;
    sim::Time last_end;  // of the reply, or of the echo when no reply came
    int ecu_bytes = 0;
  };
  std::vector<Exchange> exchanges;
  bool in_request = false;
  for (const auto& e : trace) {
    if (e.kind != sim::TraceEntry::Kind::kByte) continue;
    if (e.source == sim::TraceEntry::Source::kTester) {
      if (!in_request) exchanges.push_back({e.time, e.end, 0});
      in_request = true;
      exchanges.back().last_end = e.end;
    } else if (!exchanges.empty()) {
      in_request = false;
      exchanges.back().last_end = std::max(exchanges.back().last_end, e.end);
      ++exchanges.back().ecu_bytes;
    }
  }
  // The line's limit: each request starts one interval after the previous
  // exchange's last byte. Compare over whole cycles.
  double actual_ms = 0, limit_ms = 0;
  int cycles = 0, answered = 0;
  std::vector<double> late_ms;
  for (std::size_t i = 0; i + 1 < exchanges.size(); ++i) {
    const double period = Ms(exchanges[i + 1].request_start - exchanges[i].request_start);
    const double ideal = Ms(exchanges[i].last_end - exchanges[i].request_start) + interval_ms;
    actual_ms += period;
    limit_ms += ideal;
    late_ms.push_back(period - ideal);
    ++cycles;
    if (exchanges[i].ecu_bytes > 0) ++answered;
  }

  const Stats latency = Summarise(latency_ms);
  Row latency_row;
  const std::string with = trace_window ? ", trace window open" : "";
  latency_row.figure = "receive latency" + with;
  latency_row.measured = Describe(latency, " ms", 3);
  latency_row.target = "p99 <= 2.5 ms (1 ms of it the chunk gap)";
  latency_row.verdict =
      latency.count > 0 && latency.p99 <= 2.5 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  const Stats dispatch = Summarise(dispatch_ms);
  const Stats device = Summarise(device_ms);
  const Stats handover = Summarise(handover_ms);
  latency_row.note = "last byte's stop bit on the simulated line to Comm321ReceiveData, real "
                     "TComm32 and TForm1 during cyclic polling; of it: to the device's Read "
                     "return (1 ms gap, reader wake-up) median " + Fixed(device.median, 3) +
                     " ms, p99 " + Fixed(device.p99, 3) + " ms; Read return to the handler "
                     "median " + Fixed(handover.median, 3) + " ms, p99 " + Fixed(handover.p99, 3) +
                     " ms (n=" + std::to_string(handover.count) + "); any work posted waits for "
                     "the window thread median " + Fixed(dispatch.median, 3) + " ms, p99 " +
                     Fixed(dispatch.p99, 3) + " ms";

  Row polling_row;
  polling_row.figure = "polling efficiency" + with;
  const double efficiency = actual_ms > 0 ? limit_ms / actual_ms : 0;
  const double per_second = actual_ms > 0 ? cycles / (actual_ms / 1000) : 0;
  const double limit_per_second = limit_ms > 0 ? cycles / (limit_ms / 1000) : 0;
  polling_row.measured = Fixed(efficiency, 4) + " (" + Fixed(per_second, 2) + " of " +
                         Fixed(limit_per_second, 2) + " requests/s over " + std::to_string(cycles) +
                         " cycles; late per cycle " + Describe(Summarise(late_ms), " ms", 2) + ")";
  polling_row.target = ">= 0.97";
  polling_row.verdict = cycles > 0 && efficiency >= 0.97 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  polling_row.note = "default list, interval " + std::to_string(interval_ms) + " ms, " +
                     std::to_string(answered) + " of " + std::to_string(cycles) +
                     " requests answered" + (awake ? "" : " (ECU did not wake)") +
                     "; limit = request + P2 + reply + interval from the trace";
  // How late the cycle timer lets each request go: from the last byte of an
  // exchange to the next request's first start bit, less the interval. The
  // reader needs the 1 ms chunk gap to see the reply ended; a precise timer
  // adds at most about 1 ms to that.
  std::vector<double> sorted_late = late_ms;
  std::sort(sorted_late.begin(), sorted_late.end());
  const double p90 = sorted_late.empty()
                         ? 0
                         : sorted_late[std::min(sorted_late.size() - 1,
                                                static_cast<std::size_t>(0.9 * static_cast<double>(sorted_late.size())))];
  Row timer_row;
  timer_row.figure = "cyclic timer lateness" + with;
  timer_row.measured = "p90 " + Fixed(p90, 2) + " ms; " + Describe(Summarise(late_ms), " ms", 2);
  timer_row.target = "p90 <= 2 ms (1 ms chunk gap + 1 ms)";
  timer_row.verdict = cycles > 0 && p90 <= 2.0 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  timer_row.note = "last byte of an exchange to the next request's first byte, less the interval " +
                   std::to_string(interval_ms) + " ms; the cycle timer wakes on a timerfd deadline";
  if (trace_window) {
    const std::string window_note = "; the line trace window open and following, " + std::to_string(kEarlierSeconds) +
                                    " s of polling in its ring before";
    latency_row.note += window_note;
    polling_row.note += window_note;
    timer_row.note += window_note;
  }
  return {latency_row, polling_row, timer_row};
}

// An unpaced flood into a pseudo-terminal (a wrong-rate adapter, a runaway
// simulator): a thread writes to the far end as fast as the pty takes it
// while the window has the port open. The serial component holds at most
// serial::kMaxReceiveBacklog for the window, so resident memory stays flat;
// a probe posts to the window thread as a click would arrive and times how
// long it waits.
std::vector<Row> Flood(const BenchOptions& options) {
  PtyFarEnd far_end;
  if (!far_end.ok()) return {NotMeasured("flood: memory", "", "no pseudo-terminal here")};
  serial::LinuxDeviceProvider devices({{2, far_end.slave_path}});
  console::RecordingErrorBox errors;
  console::TForm1 form(console::WindowServices{&devices, nullptr, &errors, nullptr, {}, nullptr});
  form.show();
  form.Button1Click(form.Button1);
  form.ListBox1->SetItemIndex(0);
  RunEventLoop(100);

  std::atomic<bool> flooding{true};
  std::atomic<std::uint64_t> written{0};
  std::thread writer([&] {
    std::vector<std::uint8_t> block(65536);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);
    while (flooding) {
      pollfd p{far_end.master, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::write(far_end.master, block.data(), block.size());
      if (n > 0) written += static_cast<std::uint64_t>(n);
    }
  });
  // The far end's own reads: the echo of nothing, but keep its buffer empty.
  console::QtWindowQueue probe_queue(&form);
  std::vector<double> wait_ms;
  std::atomic<bool> probing{true};
  std::thread probe([&] {
    while (probing) {
      const auto posted = Clock::now();
      probe_queue.Post([&wait_ms, posted] { wait_ms.push_back(Ms(Clock::now() - posted)); });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // Warm-up: the log and the reply row reach their size, and the line trace's
  // ring (bounded, allocated as it fills) fills up.
  const auto warm_until = Clock::now() + std::chrono::seconds(60);
  do {
    RunEventLoop(500);
  } while (form.LineTrace().Size() < form.LineTrace().Capacity() && Clock::now() < warm_until);
  const bool ring_full = form.LineTrace().Size() >= form.LineTrace().Capacity();
  const int seconds = options.quick ? 5 : 30;
  const long rss_start = OwnResidentKiB();
  const std::uint64_t written_start = written;
  std::vector<double> wait_after_warmup_ms;
  const std::size_t warm = wait_ms.size();
  RunEventLoop(seconds * 1000);
  const long rss_end = OwnResidentKiB();
  const std::uint64_t taken_in = written - written_start;
  probing = false;
  probe.join();
  flooding = false;
  writer.join();
  form.Button2Click(form.Button2);
  RunEventLoop(50);
  wait_after_warmup_ms.assign(wait_ms.begin() + static_cast<long>(warm), wait_ms.end());
  const Stats wait = Summarise(wait_after_warmup_ms);

  Row memory;
  memory.figure = "flood: resident memory growth";
  memory.measured = Fixed((rss_end - rss_start) / 1024.0, 1) + " MiB over " + std::to_string(seconds) +
                    " s (" + Fixed(static_cast<double>(taken_in) / 1048576.0 / seconds, 2) +
                    " MiB/s taken in, " + Fixed(rss_end / 1024.0, 0) + " MiB resident)";
  memory.target = "<= 4 MiB";
  memory.verdict = rss_end - rss_start <= 4096 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  memory.note = std::string("VmRSS once warm (line trace ring ") + (ring_full ? "full" : "NOT yet full") +
                ") and at the end";
  Row click;
  click.figure = "flood: window answers posted work (a click)";
  click.measured = Describe(wait, " ms", 1);
  click.target = "max <= 100 ms";
  click.verdict = wait.max <= 100 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  click.note = "probe posted every 20 ms";
  return {memory, click};
}

// A scripted ECU on the far end of a pseudo-terminal, as the test
// rig was: it echoes each request at once (a K-line interface's echo),
// answers 25 ms later (P2) with one reply written whole, and stamps its own
// reply's write and the next request's first byte on the steady clock. The
// real window polls it with "SendC" at interval 60: the gap between the two
// stamps, less the interval, is how late polling lets a request go, as seen
// from the ECU's side of the line.
std::vector<Row> PtyEcuPolling(const BenchOptions& options) {
  PtyFarEnd far_end;
  if (!far_end.ok()) return {NotMeasured("cyclic timer lateness, pty ECU", "", "no pseudo-terminal here")};
  serial::LinuxDeviceProvider devices({{2, far_end.slave_path}});
  console::RecordingErrorBox errors;
  console::TForm1 form(console::WindowServices{&devices, nullptr, &errors, nullptr, {}});
  form.show();
  form.Button1Click(form.Button1);  // "OpenPort": row 0 selected
  RunEventLoop(100);

  std::atomic<bool> running{true};
  std::vector<double> late_ms;
  std::mutex late_mutex;
  bool ecu_realtime = false;
  constexpr int kIntervalMs = 60;
  std::thread ecu([&] {
    // At the pattern priority where the process may: the ECU's own wake-up
    // is the measuring instrument's error, not the tester's.
    sched_param param{};
    param.sched_priority = 10;
    ecu_realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    const std::uint8_t reply[] = {0x48, 0x6B, 0x10, 0x41, 0x0C, 0x1A, 0xF8, 0xE0};
    std::optional<Clock::time_point> reply_written;
    std::uint8_t buffer[512];
    while (running) {
      pollfd p{far_end.master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const auto got = Clock::now();
      const ssize_t n = ::read(far_end.master, buffer, sizeof buffer);
      if (n <= 0) continue;
      if (reply_written) {
        std::lock_guard lock(late_mutex);
        late_ms.push_back(Ms(got - *reply_written) - kIntervalMs);
      }
      (void)::write(far_end.master, buffer, static_cast<std::size_t>(n));  // the echo
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      (void)::write(far_end.master, reply, sizeof reply);
      reply_written = Clock::now();
    }
  });

  form.SpinEdit3->SetValue(kIntervalMs);
  form.Button5Click(form.Button5);  // "SendC"
  RunEventLoop((options.quick ? 3 : 15) * 1000);
  form.Button5Click(form.Button5);
  RunEventLoop(200);
  running = false;
  ecu.join();
  bool closing = true;
  form.FormCloseQuery(&form, closing);

  std::vector<double> sorted;
  {
    std::lock_guard lock(late_mutex);
    sorted = late_ms;
  }
  std::sort(sorted.begin(), sorted.end());
  const double p90 =
      sorted.empty()
          ? 0
          : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(0.9 * static_cast<double>(sorted.size())))];
  Row row;
  row.figure = "cyclic timer lateness, pty ECU";
  row.measured = "p90 " + Fixed(p90, 2) + " ms; " + Describe(Summarise(sorted), " ms", 2);
  row.target = "p90 <= 2 ms (1 ms chunk gap + 1 ms)";
  row.verdict = !sorted.empty() && p90 <= 2.0 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  row.note = "the ECU's reply written to the next request's first byte read, less the interval " +
             std::to_string(kIntervalMs) + " ms, stamped by a scripted ECU on the pty's far end (" +
             (ecu_realtime ? "SCHED_FIFO" : "no SCHED_FIFO: its own wake-up included") + ")";
  return {row};
}

}  // namespace

std::vector<Figure> WindowFigures(const BenchOptions& options) {
  return {
      {"window-throughput", [options] { return WindowThroughput(options); }},
      {"window-throughput-values", [options] { return WindowThroughput(options, true); }},
      {"polling", [options] { return PollingSession(options); }},
      {"polling-trace-window", [options] { return PollingSession(options, true); }},
      {"polling-pty", [options] { return PtyEcuPolling(options); }},
      {"flood", [options] { return Flood(options); }},
  };
}

}  // namespace bench
