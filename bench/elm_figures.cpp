// Figures of the ELM327 link: the round trip of one request and the rate a
// poll of back-to-back requests reaches, through the simulated ELM327 and
// through the plain cable on the same simulated ECU, both on the steady
// clock with the real serial component. The chip's own pauses make it
// slower; the rows say by how much.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/figure_sets.h"
#include "bench/figures.h"
#include "core/byte_string.h"
#include "core/window_queue.h"
#include "elm/comm_chip_port.h"
#include "elm/elm327_client.h"
#include "init/fast_init.h"
#include "serial/comm32.h"
#include "sim/chip_profile.h"
#include "sim/ecu_profile.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/headless_tester.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Engine speed from the default ECU, under the OBD functional KWP header:
// 6 bytes out (and their echo on the cable), 8 back.
const std::vector<std::uint8_t> kRequest{0xC2, 0x33, 0xF1, 0x01, 0x0C, 0xF3};
constexpr std::size_t kReplyBytes = 8;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Polled {
  std::vector<double> round_trip_ms;
  double per_second = 0;
  int failed = 0;
};

// The plain cable: the tester writes the frame, the echo and the reply come
// back through the reader; the next request leaves when the reply is in.
Polled ThroughTheCable(int requests) {
  auto line = std::make_shared<sim::SimulatedLine>(sim::DefaultProfile());
  sim::SimDeviceProvider devices(line);
  core::PlainWindowQueue queue;
  kline_test::HeadlessTester host(
      devices, queue, [&queue] { queue.RunPending(); }, core::SystemPlatform());
  std::size_t received = 0;
  host.on_chunk = [&received](const std::uint8_t*, std::size_t count) { received += count; };
  host.EnsurePortOpen();
  host.session().FastInit();
  (void)queue.RunUntil([] { return false; }, std::chrono::milliseconds(100));
  Polled p;
  const auto start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    received = 0;
    const auto sent = Clock::now();
    (void)host.session().link().Send(core::ByteString(kRequest.data(), kRequest.size()));
    const bool came =
        queue.RunUntil([&] { return received >= kRequest.size() + kReplyBytes; }, std::chrono::milliseconds(2000));
    if (!came) ++p.failed;
    p.round_trip_ms.push_back(Ms(Clock::now() - sent));
  }
  p.per_second = requests / std::chrono::duration<double>(Clock::now() - start).count();
  return p;
}

// The chip: the client sends the request's data (the header is set once),
// the chip sends the frame and reads the reply; the next request leaves at
// the prompt.
Polled ThroughTheChip(const std::string& chip, int requests) {
  auto line = std::make_shared<sim::SimulatedLine>(sim::DefaultProfile(), *sim::FindChip(chip));
  sim::SimDeviceProvider devices(line);
  core::PlainWindowQueue queue;
  serial::TComm32 comm(devices, queue);
  comm.CommPort = "COM1";
  elm::CommChipPort port(comm, [] { return Clock::now(); });
  bool ready = false, failed = false, woken = false;
  int replies = 0, bad = 0;
  elm::ClientEvents events;
  events.ready = [&](const elm::ChipInfo&) { ready = true; };
  events.failed = [&](const std::string&) { failed = true; };
  events.woken = [&](const elm::WakeResult&) { woken = true; };
  events.replied = [&](const elm::RequestResult& r) {
    ++replies;
    if (!r.ok()) ++bad;
  };
  elm::Elm327Client client(port, events);
  port.Attach(&client);
  const auto run = [&](const std::function<bool()>& done) {
    return elm::RunClient(client, port, done, std::chrono::seconds(30),
                          [&queue](const std::function<bool()>& stop, elm::Time until) {
                            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
                            (void)queue.RunUntil(stop, std::max(left, std::chrono::milliseconds(0)));
                          });
  };
  Polled p;
  client.Start();
  if (!run([&] { return ready || failed; }) || !ready) {
    p.failed = requests;
    return p;
  }
  elm::WakeRequest wake;
  wake.start_request = {0x81, 0x11, 0xF1, 0x81, 0x04};
  client.Wake(wake);
  (void)run([&] { return woken; });
  client.Request(kRequest);  // sets the header once, outside the figures
  (void)run([&] { return replies == 1; });
  replies = 0;
  bad = 0;
  const auto start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const auto sent = Clock::now();
    client.Request(kRequest);
    (void)run([&] { return replies == i + 1; });
    p.round_trip_ms.push_back(Ms(Clock::now() - sent));
  }
  p.per_second = requests / std::chrono::duration<double>(Clock::now() - start).count();
  p.failed = bad + (requests - replies);
  port.Attach(nullptr);
  comm.StopComm();
  return p;
}

std::vector<Row> ChipAgainstCable(const BenchOptions& options) {
  const int requests = options.quick ? 10 : 60;
  const Polled cable = ThroughTheCable(requests);
  const Stats c = Summarise(cable.round_trip_ms);
  std::vector<Row> rows;
  Row cable_row;
  cable_row.figure = "plain cable: request round trip (01 0C)";
  cable_row.measured = Describe(c, "ms", 1) + ", " + Fixed(cable.per_second, 1) + " requests/s back to back";
  cable_row.target = "reference";
  cable_row.verdict = Row::Verdict::kReference;
  cable_row.note = "write to the reply's last byte at the reader: 6 bytes out, P2 30 ms, 8 back" +
                   std::string(cable.failed > 0 ? "; " + std::to_string(cable.failed) + " unanswered" : "");
  rows.push_back(cable_row);
  for (const char* chip : {"elm327", "stn1110"}) {
    const Polled through = ThroughTheChip(chip, requests);
    const Stats s = Summarise(through.round_trip_ms);
    Row row;
    row.figure = std::string(chip) + ": request round trip (01 0C)";
    row.measured = Describe(s, "ms", 1) + ", " + Fixed(through.per_second, 1) + " requests/s back to back";
    row.target = "reference: the cable's median " + Fixed(c.median, 1) + " ms, " + Fixed(cable.per_second, 1) + "/s";
    row.verdict = Row::Verdict::kReference;
    row.note = Fixed(s.median / c.median, 2) + " times the cable's round trip, " +
               Fixed(100.0 * through.per_second / cable.per_second, 0) +
               " % of its polling rate: the chip waits P3 min (55 ms) before each request, puts 5 ms between its "
               "bytes, and after the reply waits the ECU's answer time + 25 ms for more before its prompt";
    if (through.failed > 0) row.note += "; " + std::to_string(through.failed) + " unanswered";
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

std::vector<Figure> ElmFigures(const BenchOptions& options) {
  return {{"elm327", [options] { return ChipAgainstCable(options); }}};
}

}  // namespace bench
