#include "elm/elm327_client.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "core/hex_codec.h"

namespace elm {
namespace {

// "ATSH 81 11 F1" -> "ATSH": what ChipInfo::refused keeps.
std::string BaseCommand(const std::string& command) { return command.substr(0, command.find(' ')); }

std::string Compact(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += core::HexByte(b);
  return text;
}

// "1:EF 2:8F" -> EF 8F.
std::optional<std::pair<std::uint8_t, std::uint8_t>> KeyWords(const std::string& line) {
  unsigned k1 = 0, k2 = 0;
  if (std::sscanf(line.c_str(), "1:%2x 2:%2x", &k1, &k2) != 2) return std::nullopt;
  return std::pair{static_cast<std::uint8_t>(k1), static_cast<std::uint8_t>(k2)};
}

// "BUS INIT: OK", "BUS INIT: ...OK"; some copies say just "OK".
bool InitWorked(const ChipAnswer& a, bool answered) {
  if (!answered || a.lines.empty() || ErrorOfLine(a.lines.front())) return false;
  return a.lines.front().rfind("BUS INIT", 0) == 0 || a.lines.front() == "OK";
}

bool OnlyNoise(const ChipAnswer& a) {
  return std::all_of(a.lines.begin(), a.lines.end(), [](const std::string& l) { return l == "?" || l == "STOPPED"; });
}

}  // namespace

bool Elm327Client::Outcome::Ok() const { return answered && answer.lines.size() == 1 && answer.lines.front() == "OK"; }

std::string Elm327Client::Outcome::FirstLine() const {
  return answer.lines.empty() ? std::string() : answer.lines.front();
}

Elm327Client::Elm327Client(ChipTransport& port, ClientEvents events, ClientSettings settings)
    : port_(port), events_(std::move(events)), settings_(std::move(settings)) {}

// ---- the queue of operations and steps ------------------------------------

void Elm327Client::Enqueue(std::function<void()> operation, bool request) {
  operations_.push_back(Operation{request, std::move(operation)});
  Pump();
}

std::size_t Elm327Client::RequestsWaiting() const {
  return static_cast<std::size_t>(
      std::count_if(operations_.begin(), operations_.end(), [](const Operation& o) { return o.request; }));
}

void Elm327Client::DropWaitingRequests() {
  std::erase_if(operations_, [](const Operation& o) { return o.request; });
}

void Elm327Client::Then(std::vector<Step> steps) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) steps_.push_front(std::move(*it));
}

Elm327Client::Step Elm327Client::Command(std::string command, Duration timeout,
                                         std::function<void(const Outcome&)> then) {
  Step s;
  s.command = std::move(command);
  s.timeout = timeout;
  s.then = std::move(then);
  return s;
}

Elm327Client::Step Elm327Client::Setting(std::string command) {
  return Command(command, settings_.command, [this, command](const Outcome& o) {
    if (!o.answered) {
      Lost(command, o);
    } else if (o.Refused()) {
      Refuse(command);
    }
  });
}

Elm327Client::Step Elm327Client::Finally(std::function<void()> then) {
  Step s;
  s.then = [then = std::move(then)](const Outcome&) { then(); };
  return s;
}

void Elm327Client::Refuse(const std::string& command) { info_.refused.insert(BaseCommand(command)); }

void Elm327Client::Pump() {
  if (pumping_) return;  // a step's `then` that asks for more runs it when it returns
  pumping_ = true;
  while (!pending_) {
    if (steps_.empty()) {
      if (operations_.empty()) break;
      Operation operation = std::move(operations_.front());
      operations_.pop_front();
      operation.run();
      continue;
    }
    Step s = std::move(steps_.front());
    steps_.pop_front();
    Outcome o;
    if (s.reopen) {
      if (const core::Result<void> opened = port_.Reopen(*s.reopen); !opened.ok()) {
        o.error = ChipError::kPortClosed;
        o.why = opened.error().message;
        s.then(o);
        continue;
      }
      // A probe at a rate: what the chip owed at the one before is not read.
      owed_prompt_ = false;
    }
    if (s.command.empty()) {
      o.answered = true;
      s.then(o);
      continue;
    }
    if (owed_prompt_ && !s.resync) {
      s.reopen.reset();
      steps_.push_front(std::move(s));
      steps_.push_front(Resync());
      continue;
    }
    if (!s.resync) reader_.Expect(s.command);  // a resync reads on what the old command's answer began
    line_.clear();
    if (!port_.Send(s.resync ? s.command : s.command + "\r")) {
      o.error = ChipError::kPortClosed;
      if (events_.exchanged && !s.resync) events_.exchanged(s.command, o.answer, false);
      s.then(o);
      continue;
    }
    if (!s.resync) {
      owed_prompt_ = true;
      owed_command_ = s.command;
    }
    sent_at_ = port_.Now();
    deadline_ = sent_at_ + s.timeout;
    pending_ = std::move(s);
  }
  port_.WakeAt(pending_ ? deadline_ : Time::max());
  pumping_ = false;
}

Elm327Client::Step Elm327Client::Resync() {
  Step s;
  s.command = " ";
  s.resync = true;
  s.timeout = settings_.command;
  // Prompt or not, the chip is taken to be at its prompt from now on: it
  // either gave one or says nothing (at its prompt already, or mute).
  s.then = [this](const Outcome&) { owed_prompt_ = false; };
  return s;
}

void Elm327Client::Late(const ChipAnswer& answer) {
  if (events_.late && (!answer.text.empty() || answer.garbled > 0)) events_.late(owed_command_, answer);
}

void Elm327Client::Complete(Outcome outcome) {
  Step s = std::move(*pending_);
  pending_.reset();
  deadline_ = Time::max();
  outcome.took = port_.Now() - sent_at_;
  if (events_.exchanged && !s.resync) events_.exchanged(s.command, outcome.answer, outcome.answered);
  s.then(outcome);
  Pump();
}

void Elm327Client::LineEnded() {
  const std::string line = std::exchange(line_, {});
  if (!pending_ || !pending_->request) return;
  const ParsedReply reply = ParseReply({line}, info_.headers);
  if (reply.lines.size() != 1) return;
  const ReplyLine& l = reply.lines.front();
  const std::span<const std::uint8_t> data =
      info_.headers ? (l.frame ? l.frame->data() : std::span<const std::uint8_t>()) : std::span(l.bytes);
  if (data.size() < 3 || data[0] != 0x7F || data[2] != 0x78) return;
  // responsePending: the ECU has the request and answers later; the chip waits for it.
  const Time wait = std::min(sent_at_ + settings_.pending_cap, port_.Now() + settings_.response_pending + settings_.command);
  if (wait > deadline_) {
    deadline_ = wait;
    port_.WakeAt(deadline_);
  }
}

void Elm327Client::OnReceived(const std::uint8_t* data, std::size_t count) {
  // What comes while nothing is asked and nothing owed (a banner after
  // power-on) belongs to no command and is dropped.
  for (std::size_t i = 0; i < count && (pending_ || owed_prompt_); ++i) {
    const std::uint8_t b = data[i];
    if (!reader_.Feed(&b, 1)) {
      if (pending_ && pending_->request) {
        if (b == '\r' || b == '\n') {
          LineEnded();
        } else if (line_.size() < kMaxAnswer) {
          line_ += static_cast<char>(b);
        }
      }
      continue;
    }
    ChipAnswer answer = reader_.Answer();
    if (!pending_ || pending_->resync) {
      // The prompt of a command given up on: its answer came too late.
      owed_prompt_ = false;
      Late(answer);
      reader_.Expect({});
      if (pending_) {
        Outcome o;
        o.answered = true;
        Complete(std::move(o));
      }
      continue;
    }
    if (pending_->skip_noise && OnlyNoise(answer)) {
      reader_.Expect(pending_->command);  // not this command's answer: wait on
      continue;
    }
    owed_prompt_ = false;
    Outcome o;
    o.answered = true;
    if (answer.garbled > 0 && answer.lines.empty()) o.error = ChipError::kGarbled;
    if (!answer.lines.empty()) o.error = ErrorOfLine(answer.lines.front());
    o.answer = std::move(answer);
    Complete(std::move(o));
  }
}

void Elm327Client::OnDeadline() {
  if (!pending_) return;
  if (port_.Now() < deadline_) {
    port_.WakeAt(deadline_);
    return;
  }
  // Given up: the prompt stays owed, and what comes until it is dropped.
  Outcome o;
  o.error = ChipError::kNoAnswer;
  o.answer = reader_.Answer();
  Complete(std::move(o));
}

bool Elm327Client::Idle() const { return !pending_ && steps_.empty() && operations_.empty(); }

void Elm327Client::Cancel() {
  owed_prompt_ = false;
  line_.clear();
  operations_.clear();
  steps_.clear();
  pending_.reset();
  deadline_ = Time::max();
  port_.WakeAt(Time::max());
}

// ---- finding and setting up the chip ----------------------------------------

void Elm327Client::Start() {
  Enqueue([this] { RunStart(); });
}

void Elm327Client::RunStart() {
  info_ = ChipInfo{};
  ready_ = false;
  bus_up_ = false;
  header_.reset();
  key_bytes_.reset();
  reopen_failure_.clear();
  std::vector<std::uint32_t> rates;
  for (std::uint32_t r : settings_.rates) {
    if (std::find(rates.begin(), rates.end(), r) == rates.end()) rates.push_back(r);
  }
  std::string tried;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    tried += (i == 0 ? "" : i + 1 == rates.size() ? " or " : ", ") + std::to_string(rates[i]);
  }
  std::vector<Step> probes;
  for (int round = 0; round < std::max(1, settings_.rounds); ++round) {
    for (std::uint32_t rate : rates) {
      Step s = Command("ATI", settings_.probe, [this, rate, tried](const Outcome& o) {
        if (o.answered && o.answer.garbled == 0 && !o.answer.lines.empty()) {
          steps_.clear();
          FoundRate(rate);
          return;
        }
        if (o.error == ChipError::kPortClosed) reopen_failure_ = o.why;
        if (steps_.empty()) {
          operations_.clear();
          std::string why = "no ELM327-type chip answered ATI at " + tried + " baud";
          if (!reopen_failure_.empty()) why += " (the port did not open: " + reopen_failure_ + ")";
          if (events_.failed) events_.failed(why);
        }
      });
      s.reopen = rate;
      probes.push_back(std::move(s));
    }
  }
  Then(std::move(probes));
}

void Elm327Client::FoundRate(std::uint32_t baud) {
  info_.baud = baud;
  // The rate that answered goes first next time.
  settings_.rates.erase(std::remove(settings_.rates.begin(), settings_.rates.end(), baud), settings_.rates.end());
  settings_.rates.insert(settings_.rates.begin(), baud);
  Step reset = Command("ATZ", settings_.reset, [this](const Outcome& o) {
    if (!o.answered) {
      Lost("ATZ", o);
      return;
    }
    if (!o.error) info_.banner = o.FirstLine();
  });
  reset.skip_noise = true;
  Then({
      std::move(reset),
      Setting("ATE0"),
      Setting("ATL0"),
      Command("ATI", settings_.command,
              [this](const Outcome& o) {
                if (!o.answered) return Lost("ATI", o);
                if (!o.error) info_.version = o.FirstLine();
              }),
      Command("AT@1", settings_.command,
              [this](const Outcome& o) {
                if (!o.answered) return Lost("AT@1", o);
                if (o.Refused()) return Refuse("AT@1");
                if (!o.error) info_.description = o.FirstLine();
              }),
      Command("STI", settings_.command,
              [this](const Outcome& o) {
                if (!o.answered) return Lost("STI", o);
                if (o.error || o.FirstLine().empty()) return Refuse("STI");
                info_.stn_firmware = o.FirstLine();
                Then({Command("STDI", settings_.command, [this](const Outcome& d) {
                  if (!d.answered) return Lost("STDI", d);
                  if (d.error) return Refuse("STDI");
                  info_.stn_device = d.FirstLine();
                })});
              }),
      Command("ATH1", settings_.command,
              [this](const Outcome& o) {
                if (!o.answered) return Lost("ATH1", o);
                if (o.Refused()) Refuse("ATH1");
                info_.headers = o.Ok();
              }),
      Command("ATAL", settings_.command,
              [this](const Outcome& o) {
                if (!o.answered) return Lost("ATAL", o);
                if (o.Refused()) Refuse("ATAL");
                info_.long_replies = o.Ok();
              }),
      Finally([this] {
        ready_ = true;
        if (events_.ready) events_.ready(info_);
      }),
  });
}

void Elm327Client::Lost(const std::string& when, const Outcome& outcome) {
  steps_.clear();
  operations_.clear();
  ready_ = false;
  bus_up_ = false;
  std::string why = "the chip stopped answering (at " + when + ")";
  if (outcome.error == ChipError::kPortClosed) why = "the port to the chip is closed (at " + when + ")";
  if (events_.failed) events_.failed(why);
}

// ---- waking the ECU -------------------------------------------------------------

void Elm327Client::Wake(WakeRequest request) {
  Enqueue([this, request = std::move(request)] { RunWake(request); });
}

void Elm327Client::RunWake(const WakeRequest& request) {
  wake_ = WakeResult{};
  wake_.kind = request.kind;
  bus_up_ = false;
  key_bytes_.reset();
  if (!ready_) {
    wake_.error = ChipError::kNoAnswer;
    wake_.error_text = "the adapter is not set up: no ELM327-type chip answered";
    WakeDone(wake_);
    return;
  }
  const auto protocol_step = [this](int protocol) {
    const std::string command = "ATSP" + std::to_string(protocol);
    return Command(command, settings_.command, [this, command](const Outcome& o) {
      if (o.Ok()) return;
      steps_.clear();
      wake_.error = o.answered ? o.error.value_or(ChipError::kUnexpected) : ChipError::kNoAnswer;
      wake_.error_text = command + ": " + DescribeError(*wake_.error);
      WakeDone(wake_);
    });
  };
  const auto header_steps = [this](const Header& h) {
    std::vector<Step> steps;
    if (!info_.Refused("ATSH")) {
      steps.push_back(Command(HeaderCommand(h), settings_.command, [this, h](const Outcome& o) {
        if (o.Ok()) header_ = h;
        if (o.Refused()) {
          Refuse("ATSH");
          wake_.notes.push_back("the chip takes no ATSH: it sends under its own header");
        }
      }));
    }
    if (!info_.Refused("ATWM")) {
      steps.push_back(Command(KeepAliveCommand(h), settings_.command, [this](const Outcome& o) {
        if (o.Refused()) {
          Refuse("ATWM");
          wake_.notes.push_back("the chip takes no ATWM: it keeps the bus awake with its own message");
        }
      }));
    }
    return steps;
  };

  std::vector<Step> steps;
  if (request.kind == WakeRequest::Kind::kFastInit) {
    wake_.protocol = 5;
    steps.push_back(protocol_step(5));
    const ChipRequest start = SplitRequest(request.start_request);
    if (start.header) {
      for (Step& s : header_steps(*start.header)) steps.push_back(std::move(s));
    }
    steps.push_back(Finally([this, request] { FastInit(request); }));
  } else {
    wake_.protocol = 3;
    steps.push_back(protocol_step(3));
    if (!info_.Refused("ATIIA")) {
      char command[16];
      std::snprintf(command, sizeof command, "ATIIA %02X", request.address);
      steps.push_back(Command(command, settings_.command, [this, request](const Outcome& o) {
        if (!o.Refused()) return;
        Refuse("ATIIA");
        if (request.address == 0x33) return;
        steps_.clear();
        wake_.error = ChipError::kUnknownCommand;
        wake_.error_text = "the chip takes no ATIIA: it wakes address 33 only, not " + core::HexByte(request.address);
        WakeDone(wake_);
      }));
    } else if (request.address != 0x33) {
      wake_.error = ChipError::kUnknownCommand;
      wake_.error_text = "the chip takes no ATIIA: it wakes address 33 only, not " + core::HexByte(request.address);
      WakeDone(wake_);
      return;
    }
    // Any key bytes, as the plain cable takes them; they are read back after.
    if (!info_.Refused("ATKW")) {
      steps.push_back(Command("ATKW0", settings_.command, [this](const Outcome& o) {
        if (o.Refused()) Refuse("ATKW");
      }));
    }
    const ChipRequest first = SplitRequest(request.first_request);
    for (Step& s : header_steps(first.header.value_or(kIso9141Header))) steps.push_back(std::move(s));
    steps.push_back(Finally([this, request] { SlowInit(request, 3); }));
  }
  Then(std::move(steps));
}

void Elm327Client::FastInit(const WakeRequest& request) {
  if (info_.Refused("ATFI")) {
    WakeByFirstRequest(request, 5);
    return;
  }
  Then({Command("ATFI", settings_.init, [this, request](const Outcome& o) {
    if (o.Refused()) {
      Refuse("ATFI");
      WakeByFirstRequest(request, 5);
    } else if (InitWorked(o.answer, o.answered)) {
      ReadKeyWords([this, request] { AfterInit(request, 5, "ATFI"); });
    } else {
      wake_.error = o.answered ? o.error.value_or(ChipError::kUnexpected) : ChipError::kNoAnswer;
      wake_.error_text = "ATFI: " + DescribeError(*wake_.error);
      WakeDone(wake_);
    }
  })});
}

void Elm327Client::SlowInit(const WakeRequest& request, int protocol) {
  wake_.protocol = protocol;
  if (info_.Refused("ATSI")) {
    WakeByFirstRequest(request, protocol);
    return;
  }
  const auto switch_to_kwp = [this, request] {
    Then({Command("ATSP4", settings_.command, [](const Outcome&) {}),
          Finally([this, request] { SlowInit(request, 4); })});
  };
  Then({Command("ATSI", settings_.init, [this, request, protocol, switch_to_kwp](const Outcome& o) {
    if (o.Refused()) {
      Refuse("ATSI");
      WakeByFirstRequest(request, protocol);
    } else if (o.answered && o.error == ChipError::kBusInit && protocol == 3) {
      switch_to_kwp();
    } else if (InitWorked(o.answer, o.answered)) {
      ReadKeyWords([this, request, protocol, switch_to_kwp] {
        // An ISO 14230 ECU (KW2 8F) answers the 5-baud init too: speak its protocol.
        if (protocol == 3 && key_bytes_ && key_bytes_->second == 0x8F) {
          switch_to_kwp();
        } else {
          AfterInit(request, protocol, "ATSI");
        }
      });
    } else {
      wake_.error = o.answered ? o.error.value_or(ChipError::kUnexpected) : ChipError::kNoAnswer;
      wake_.error_text = "ATSI: " + DescribeError(*wake_.error);
      WakeDone(wake_);
    }
  })});
}

void Elm327Client::ReadKeyWords(std::function<void()> then) {
  if (info_.Refused("ATKW")) {
    then();
    return;
  }
  Then({Command("ATKW", settings_.command, [this, then](const Outcome& o) {
    if (o.Refused()) Refuse("ATKW");
    if (const auto kw = KeyWords(o.FirstLine())) key_bytes_ = kw;
    then();
  })});
}

void Elm327Client::AfterInit(const WakeRequest& request, int protocol, std::string how) {
  bus_up_ = true;
  wake_.protocol = protocol;
  wake_.how = std::move(how);
  wake_.key_bytes = key_bytes_;
  if (request.first_request.empty()) {
    wake_.ok = true;
    WakeDone(wake_);
    return;
  }
  RunRequest(request.first_request, [this](RequestResult r) {
    wake_.ok = true;  // the bus is up, whatever the first request got
    wake_.first_reply = std::move(r);
    WakeDone(wake_);
  });
}

void Elm327Client::WakeByFirstRequest(const WakeRequest& request, int protocol) {
  const bool fast = request.kind == WakeRequest::Kind::kFastInit;
  wake_.protocol = protocol;
  wake_.how = std::string("the first request (the chip has no ") + (fast ? "ATFI" : "ATSI") + ")";
  std::vector<std::uint8_t> first = request.first_request;
  if (first.empty()) first = fast ? request.start_request : std::vector<std::uint8_t>{0x01, 0x00};
  RunRequest(first, [this, request, protocol, fast](RequestResult r) {
    if (!fast && protocol == 3 && r.error == ChipError::kBusInit) {
      // Perhaps an ISO 14230 ECU whose key words the chip would not take as ISO 9141-2 ones.
      Then({Command("ATSP4", settings_.command, [](const Outcome&) {}),
            Finally([this, request] { WakeByFirstRequest(request, 4); })});
      return;
    }
    if (r.ok() && !r.reply.lines.empty()) {
      bus_up_ = true;
      wake_.ok = true;
      // The StartCommunication reply holds the key bytes: C1 KB1 KB2.
      const ReplyLine& line = r.reply.lines.front();
      if (fast && line.frame && line.frame->data().size() >= 3 && line.frame->service() == 0xC1) {
        key_bytes_ = std::pair{line.frame->data()[1], line.frame->data()[2]};
      }
      wake_.key_bytes = key_bytes_;
    } else {
      wake_.error = r.error.value_or(ChipError::kNoData);
      wake_.error_text = DescribeError(*wake_.error);
    }
    wake_.first_reply = std::move(r);
    WakeDone(wake_);
  });
}

void Elm327Client::WakeDone(WakeResult result) {
  if (events_.woken) events_.woken(result);
}

// ---- requests -------------------------------------------------------------------

void Elm327Client::Ask(std::string command, Duration timeout, AskDone done) {
  Enqueue([this, command = std::move(command), timeout, done = std::move(done)] {
    Then({Command(command, timeout, [done](const Outcome& o) { done(o.answer, o.answered, o.took); })});
  });
}

void Elm327Client::Request(std::vector<std::uint8_t> bytes) {
  Enqueue(
      [this, bytes = std::move(bytes)] {
        RunRequest(bytes, [this](RequestResult r) {
          if (events_.replied) events_.replied(r);
        });
      },
      true);
}

void Elm327Client::RunRequest(std::vector<std::uint8_t> bytes, std::function<void(RequestResult)> done) {
  const ChipRequest split = SplitRequest(bytes);
  RequestResult base;
  base.request = bytes;
  base.note = split.note;
  const std::size_t most = info_.long_replies ? 8 : 7;
  if (split.data.empty() || split.data.size() > most) {
    base.error = ChipError::kTooLong;
    done(std::move(base));
    return;
  }
  std::vector<Step> steps;
  if (split.header && split.header != header_ && !info_.Refused("ATSH")) {
    const Header h = *split.header;
    steps.push_back(Command(HeaderCommand(h), settings_.command, [this, h](const Outcome& o) {
      if (o.Ok()) header_ = h;
      if (o.Refused()) Refuse("ATSH");
    }));
  }
  const Duration timeout = bus_up_ ? settings_.request : settings_.first_request;
  Step data = Command(Compact(split.data), timeout, [this, base, done](const Outcome& o) {
    RequestResult r = base;
    r.round_trip = o.took;
    if (!o.answered) {
      r.error = o.error.value_or(ChipError::kNoAnswer);
    } else {
      r.reply = ParseReply(o.answer.lines, info_.headers);
      r.error = r.reply.error;
      if (!r.error && r.reply.lines.empty())
        r.error = o.answer.garbled > 0 ? ChipError::kGarbled : ChipError::kUnexpected;
    }
    if (r.error == ChipError::kBusInit || r.error == ChipError::kUnableToConnect) bus_up_ = false;
    if (!r.reply.lines.empty()) bus_up_ = true;
    done(std::move(r));
  });
  data.request = true;
  steps.push_back(std::move(data));
  Then(std::move(steps));
}

}  // namespace elm
