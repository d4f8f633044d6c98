#pragma once
// The ELM327 client on a simulated chip, on virtual time: TComm32 over the
// simulated line with the chip in front of the ECU, the client's port over
// it, and what the client told (its dialogue, the chip it found, wake-ups,
// replies).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "elm/comm_chip_port.h"
#include "elm/elm327_client.h"
#include "serial/comm32.h"
#include "sim/chip_profile.h"
#include "sim/ecu_profile.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_platform.h"
#include "tests/support/virtual_time_queue.h"

namespace elm_test {

using namespace std::chrono_literals;

class ChipRig {
 public:
  ChipRig(const std::string& chip, const std::string& ecu, elm::ClientSettings settings = {})
      : line(std::make_shared<sim::SimulatedLine>(*sim::FindProfile(ecu), *sim::FindChip(chip), clock)),
        provider(line),
        comm(provider, queue),
        port(comm, [this] { return clock.Now(); }),
        client(port, Events(), std::move(settings)) {
    comm.CommPort = "COM1";
    port.Attach(&client);
  }
  ~ChipRig() {
    port.Attach(nullptr);
    comm.StopComm();
  }
  ChipRig(const ChipRig&) = delete;
  ChipRig& operator=(const ChipRig&) = delete;

  bool Run(const std::function<bool()>& done, sim::Duration limit = 60s) {
    return elm::RunClient(client, port, done, limit, [this](const std::function<bool()>& stop, elm::Time until) {
      (void)queue.RunUntil(stop, until - clock.Now());
    });
  }
  bool Start() {
    client.Start();
    return Run([this] { return ready.has_value() || failed.has_value(); }) && ready.has_value();
  }
  bool Wake(elm::WakeRequest w) {
    woken.reset();
    client.Wake(std::move(w));
    return Run([this] { return woken.has_value(); }) && woken->ok;
  }
  const elm::RequestResult& Request(std::vector<std::uint8_t> bytes) {
    const std::size_t before = replies.size();
    client.Request(std::move(bytes));
    (void)Run([&] { return replies.size() > before; });
    if (replies.size() == before) replies.emplace_back();  // none came: an empty result fails the test's checks
    return replies.back();
  }
  // The commands sent since `from`, in order.
  std::vector<std::string> Commands(std::size_t from = 0) const {
    return std::vector<std::string>(commands.begin() + static_cast<long>(from), commands.end());
  }

  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os{clock};  // this thread drives the clock
  std::shared_ptr<sim::SimulatedLine> line;
  sim::SimDeviceProvider provider;
  kline_test::VirtualTimeQueue queue{clock};
  serial::TComm32 comm;
  elm::CommChipPort port;
  elm::Elm327Client client;

  // "ATZ -> ELM327 v1.5", one per exchange; and the commands alone.
  std::vector<std::string> dialogue;
  std::vector<std::string> commands;
  std::optional<elm::ChipInfo> ready;
  std::optional<std::string> failed;
  std::optional<elm::WakeResult> woken;
  std::vector<elm::RequestResult> replies;
  // "0300 -> STOPPED": answers that came after their command was given up on.
  std::vector<std::string> late;

 private:
  elm::ClientEvents Events() {
    elm::ClientEvents e;
    e.exchanged = [this](const std::string& command, const elm::ChipAnswer& answer, bool answered) {
      std::string text;
      for (const std::string& l : answer.lines) text += (text.empty() ? "" : " | ") + l;
      dialogue.push_back(command + " -> " + (answered ? text : "(no answer)"));
      commands.push_back(command);
    };
    e.ready = [this](const elm::ChipInfo& info) { ready = info; };
    e.failed = [this](const std::string& why) { failed = why; };
    e.woken = [this](const elm::WakeResult& r) { woken = r; };
    e.replied = [this](const elm::RequestResult& r) { replies.push_back(r); };
    e.late = [this](const std::string& command, const elm::ChipAnswer& answer) {
      std::string text;
      for (const std::string& l : answer.lines) text += (text.empty() ? "" : " | ") + l;
      late.push_back(command + " -> " + text);
    };
    return e;
  }
};

inline std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> b;
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

}  // namespace elm_test
