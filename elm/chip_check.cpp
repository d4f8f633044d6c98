#include "elm/chip_check.h"

#include <cstdio>

#include "serial/comm32.h"

namespace elm {
namespace {

using serial::CheckLine;
using serial::CheckVerdict;

std::string Ms(Duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", std::chrono::duration<double, std::milli>(d).count());
  return text;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += (text.empty() ? "" : " | ") + l;
  return text;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

const std::vector<LinkCommand>& LinkCommands() {
  static const std::vector<LinkCommand> commands = {
      {"ATE0", "its echo comes back with every answer (the link takes it off)"},
      {"ATL0", "line feeds come with every line (the link takes them off)"},
      {"ATH1", "replies come without header and checksum: the link hands on their data alone"},
      {"ATAL", "replies over 7 data bytes are cut, requests over 7 refused"},
      {"ATSH", "requests go under the chip's own header, whatever address they were written for"},
      {"ATWM", "the chip keeps the bus awake with its own message"},
      {"ATIIA", "a 5-baud init wakes address 33 only"},
      {"ATKW", "the key bytes of a 5-baud init stay unknown and the chip checks them itself"},
      {"ATFI", "the fast init comes with the first request"},
      {"ATSI", "the 5-baud init comes with the first request"},
  };
  return commands;
}

ChipCheckFacts ProbeChip(const ChipCheckSetup& setup) {
  ChipCheckFacts f;
  f.asked_for = setup.asked_for;
  if (setup.devices == nullptr) return f;
  f.tried = true;

  core::PlainWindowQueue own_queue;
  const bool own = setup.queue == nullptr || !setup.run_queue || !setup.now;
  core::WindowThreadQueue& queue = own ? own_queue : *setup.queue;
  const std::function<Time()> now = own ? std::function<Time()>([] { return Clock::now(); }) : setup.now;
  const RunQueueUntil run_queue = own ? RunQueueUntil([&own_queue](const std::function<bool()>& stop, Time until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    (void)own_queue.RunUntil(stop, std::max(left, std::chrono::milliseconds(0)));
  })
                                      : setup.run_queue;

  serial::TComm32 comm(*setup.devices, queue);
  comm.CommPort = setup.comm_port;
  CommChipPort port(comm, now);
  std::optional<std::string> failed;
  std::optional<RequestResult> replied;
  ClientEvents events;
  events.ready = [&f](const ChipInfo& info) { f.chip = info; };
  events.failed = [&failed](const std::string& why) { failed = why; };
  events.replied = [&replied](const RequestResult& r) { replied = r; };
  Elm327Client client(port, events);
  port.Attach(&client);
  const auto run = [&](const std::function<bool()>& done, Duration limit) {
    return RunClient(client, port, done, limit, run_queue);
  };

  client.Start();
  (void)run([&] { return f.chip.has_value() || failed.has_value(); }, std::chrono::seconds(30));
  if (!f.chip) {
    f.not_found = failed.value_or("no ELM327-type chip answered");
    client.Cancel();
    port.Attach(nullptr);
    comm.StopComm();
    return f;
  }

  const auto ask = [&](const std::string& command, Duration timeout) {
    ChipCheckFacts::Tried t;
    t.command = command;
    bool done = false;
    Duration took{};
    client.Ask(command, timeout, [&](const ChipAnswer& answer, bool answered, Duration d) {
      t.answered = answered;
      t.answer = Joined(answer.lines);
      took = d;
      done = true;
    });
    (void)run([&] { return done; }, timeout + std::chrono::seconds(1));
    if (t.answered && t.answer == "?") f.chip->refused.insert(command.substr(0, command.find(' ')));
    f.tried_commands.push_back(t);
    return std::pair{t, took};
  };
  const auto request = [&](std::vector<std::uint8_t> bytes) {
    replied.reset();
    client.Request(std::move(bytes));
    (void)run([&] { return replied.has_value(); }, std::chrono::seconds(15));
    f.request = replied;
  };
  const Duration command = std::chrono::seconds(1);
  const Duration init = std::chrono::seconds(10);

  if (auto [t, took] = ask("ATI", command); t.answered) f.command_round_trip = took;
  (void)ask("ATSH 68 6A F1", command);
  (void)ask("ATWM 68 6A F1 01 00", command);
  // The 5-baud init, then the fast one: an ECU on the line answers one of them.
  (void)ask("ATSP3", command);
  (void)ask("ATIIA 33", command);
  (void)ask("ATKW0", command);
  const auto [si, si_took] = ask("ATSI", init);
  (void)ask("ATKW", command);
  (void)ask("ATKW1", command);
  const auto worked = [](const ChipCheckFacts::Tried& t) {
    return t.answered && StartsWith(t.answer, "BUS INIT") && t.answer.find("OK") != std::string::npos;
  };
  const auto refused = [](const ChipCheckFacts::Tried& t) { return t.answered && t.answer == "?"; };
  if (worked(si)) {
    f.woke = "ATSI (5-baud init)";
    request({0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4});
  }
  (void)ask("ATSP5", command);
  const auto [fi, fi_took] = ask("ATFI", init);
  if (f.woke.empty() && (worked(fi) || refused(fi))) {
    // Without ATFI the request itself makes the chip wake the bus.
    request({0xC2, 0x33, 0xF1, 0x01, 0x00, 0xE7});
    if (f.request && !f.request->reply.lines.empty()) {
      f.woke = worked(fi) ? "ATFI (fast init)" : "the request's own fast init (the chip has no ATFI)";
    } else if (!worked(fi)) {
      f.request.reset();
    }
  }
  if (f.woke.empty() && refused(si)) {
    (void)ask("ATSP3", command);
    request({0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4});
    if (f.request && !f.request->reply.lines.empty()) {
      f.woke = "the request's own 5-baud init (the chip has no ATSI)";
    } else {
      f.request.reset();
    }
  }
  // Leave the chip as it is after a reset, the bus closed.
  (void)ask("ATPC", command);
  (void)ask("ATD", command);
  client.Cancel();
  port.Attach(nullptr);
  comm.StopComm();
  return f;
}

std::vector<CheckLine> JudgeChip(const ChipCheckFacts& f) {
  std::vector<CheckLine> lines;
  if (!f.tried) return lines;
  if (!f.chip) {
    if (f.asked_for) {
      lines.push_back({CheckVerdict::kFailed, "adapter chip", f.not_found,
                       "an ELM327 adapter takes its power from the car's diagnostic socket (pin 16): plug it in; "
                       "a Bluetooth one needs pairing and its own serial port"});
    } else {
      lines.push_back({CheckVerdict::kSkipped, "adapter chip", "no ELM327-type chip either: " + f.not_found, {}});
    }
    return lines;
  }
  const ChipInfo& c = *f.chip;
  std::string what = c.Name() + " at " + std::to_string(c.baud) + " baud";
  if (c.IsStn()) what += ", answering ATI as " + c.version;
  if (!c.description.empty()) what += ", \"" + c.description + "\"";
  lines.push_back({CheckVerdict::kOk, "adapter chip", what,
                   f.asked_for ? std::string() : "it is no plain cable: run the tester with --adapter=elm327"});

  std::vector<std::string> missing;
  std::string consequences;
  for (const LinkCommand& lc : LinkCommands()) {
    if (!c.Refused(lc.command)) continue;
    missing.push_back(lc.command);
    consequences += std::string(consequences.empty() ? "" : "; ") + lc.command + ": " + lc.without;
  }
  if (missing.empty()) {
    std::string all;
    for (const LinkCommand& lc : LinkCommands()) all += std::string(all.empty() ? "" : ", ") + lc.command;
    lines.push_back({CheckVerdict::kOk, "chip commands", "every command the link uses is there (" + all + ")", {}});
  } else {
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    std::string reason = "missing " + names + " (the chip answers \"?\"). Without them " + consequences;
    if (!c.Doubt().empty()) reason += ". " + c.Doubt();
    const bool headers = c.Refused("ATH1");
    lines.push_back({headers ? CheckVerdict::kFailed : CheckVerdict::kWarning, "chip commands", reason,
                     headers ? "replies without headers cannot be shown as frames: use another adapter" : ""});
  }

  if (f.command_round_trip) {
    lines.push_back({CheckVerdict::kOk, "chip round trip", "ATI answered in " + Ms(*f.command_round_trip), {}});
  } else {
    lines.push_back({CheckVerdict::kWarning, "chip round trip", "ATI got no answer after the set-up", {}});
  }
  if (f.woke.empty()) {
    lines.push_back({CheckVerdict::kSkipped,
                     "request round trip",
                     "no ECU answered the chip's 5-baud or fast init, so no request was sent",
                     {}});
  } else if (!f.request || !f.request->ok()) {
    const std::string error = f.request && f.request->error ? DescribeError(*f.request->error) : "no answer";
    lines.push_back(
        {CheckVerdict::kWarning, "request round trip", f.woke + " woke an ECU, but 01 00 got " + error, {}});
  } else {
    const bool own = StartsWith(f.woke, "the request's own");
    lines.push_back({CheckVerdict::kOk,
                     "request round trip",
                     "01 00 answered in " + Ms(f.request->round_trip) + (own ? ", " : " after ") + f.woke +
                         (own ? " included" : " woke an ECU"),
                     {}});
  }
  return lines;
}

}  // namespace elm
