#include "sim/elm327_chip.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/hex_codec.h"

namespace sim {
namespace {

constexpr double kIdleBeforePatternMs = 300;  // W5
constexpr double kP3MinMs = 55;
constexpr double kP1MaxMs = 20;  // a pause this long ends an ISO 9141-2 message
constexpr double kFastLowMs = 25;
constexpr double kFastHighMs = 25;
constexpr double kFiveBaudBitMs = 200;
constexpr double kW1MaxMs = 300;
constexpr double kW2MaxMs = 20;
constexpr double kW3MaxMs = 20;
constexpr double kW4Ms = 30;
constexpr double kInvertedAddressMaxMs = 50;
constexpr double kPendingWaitMs = 5000;  // after 7F xx 78
constexpr std::size_t kMaxLine = 128;
constexpr std::uint32_t kKLineBaud = 10400;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool AllHex(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return HexValue(c) >= 0; });
}

// Hex digits in pairs -> bytes; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> HexBytes(const std::string& digits) {
  if (digits.size() % 2 != 0 || !AllHex(digits)) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1])));
  }
  return bytes;
}

// "ATSP5" -> after the two letters "SP": "5".
bool Starts(const std::string& text, const char* prefix, std::string& rest) {
  const std::string p(prefix);
  if (text.compare(0, p.size(), p) != 0) return false;
  rest = text.substr(p.size());
  return true;
}

std::uint8_t Sum(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  return core::AdditiveChecksum(bytes.data(), count);
}

}  // namespace

Elm327Chip::Elm327Chip(ChipProfile profile, ChipWiring& wiring, Time power_on)
    : profile_(std::move(profile)),
      wiring_(wiring),
      host_byte_(ByteTimeAt(profile_.baud_rate)),
      host_at_(power_on + Ms(profile_.reset_ms)),
      tx_free_(power_on),
      request_end_(power_on),
      message_end_(power_on),
      kline_quiet_since_(power_on - std::chrono::hours(1)),
      last_sent_(power_on) {}

// ---- serial side -------------------------------------------------------------

void Elm327Chip::Say(Time t, const std::string& text) {
  if (fault_ == ChipFault::kMute || text.empty()) return;
  for (char c : text) {
    const Time arrival = std::max(t, tx_free_) + host_byte_;
    wiring_.ToTester(arrival, static_cast<std::uint8_t>(c));
    tx_free_ = arrival;
  }
  last_said_ = text.back();
}

void Elm327Chip::Answer(Time t, const std::string& line) {
  Say(t, line + Eol());
  Prompt(t);
}

void Elm327Chip::Prompt(Time t) { Say(t, Eol() + ">"); }

void Elm327Chip::EndOpenLine(Time t) {
  if (last_said_ != '\r' && last_said_ != '\n' && last_said_ != '>') Say(t, Eol());
}

void Elm327Chip::OnHostByte(Time end, std::uint8_t value) {
  if (fault_ == ChipFault::kMute) return;
  const char c = static_cast<char>(value);
  switch (host_) {
    case Host::kResetting:
    case Host::kPending: return;  // lost: the chip is not listening yet
    case Host::kRunning:
      // Any character stops a request, an init or a search in progress.
      if (op_ != Op::kNone && purpose_ != Purpose::kKeepAlive) Abort(end);
      return;
    case Host::kReady: break;
  }
  if (c == '\r') {
    if (settings_.echo) Say(end, Eol());
    host_ = Host::kPending;
    host_at_ = end + Ms(profile_.command_ms);
    return;
  }
  if (c == '\b' || c == 0x7F) {
    if (!line_.empty()) line_.pop_back();
    return;
  }
  if (value < 0x20 || value > 0x7E) return;  // line feeds and other control bytes are ignored
  if (settings_.echo) Say(end, std::string(1, c));
  // A line too long for the chip's buffer is answered "?" (kMaxLine + 1 marks it).
  if (line_.size() <= kMaxLine) line_ += c;
}

void Elm327Chip::Reset(Time t, bool warm) {
  wiring_.CancelKLine(t);
  settings_ = Settings{};
  protocol_ = 0;
  automatic_ = true;
  active_ = false;
  kw1_ = kw2_ = 0;
  op_ = Op::kNone;
  op_at_.reset();
  searching_ = false;
  line_.clear();
  host_ = Host::kResetting;
  host_at_ = t + Ms(warm ? profile_.warm_start_ms : profile_.reset_ms);
}

void Elm327Chip::RunCommand(Time t) {
  host_ = Host::kRunning;
  std::string command;
  for (char c : line_) {
    if (c != ' ') command += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const bool overflow = line_.size() > kMaxLine;
  line_.clear();
  if (command.empty()) {
    if (last_command_.empty()) {
      host_ = Host::kReady;
      Prompt(t);
      return;
    }
    command = last_command_;  // a CR alone repeats the last command
  }
  last_command_ = command;
  std::optional<std::string> answer;
  if (overflow) {
    answer = "?";
  } else if (command.rfind("AT", 0) == 0) {
    answer = AtCommand(t, command.substr(2));
  } else if (AllHex(command)) {
    ObdRequest(t, command);
    return;
  } else if (command.rfind("ST", 0) == 0) {
    answer = StCommand(command);
  } else {
    answer = "?";
  }
  if (!answer) return;  // it answers when its work is done
  host_ = Host::kReady;
  Answer(t, *answer);
}

std::optional<std::string> Elm327Chip::AtCommand(Time t, const std::string& cmd) {
  const auto flag = [&](bool& setting, bool on) {
    setting = on;
    return std::string("OK");
  };
  if (cmd == "Z" || cmd == "WS") {
    Reset(t, cmd == "WS");
    return std::nullopt;
  }
  if (cmd == "D") {
    const bool echo = settings_.echo;  // the reset state's echo stays as it is
    settings_ = Settings{};
    settings_.echo = echo;
    protocol_ = 0;
    automatic_ = true;
    active_ = false;
    return "OK";
  }
  if (cmd == "I") return profile_.banner;
  if (cmd == "@1") return profile_.device_text;
  if (cmd == "E0" || cmd == "E1") return flag(settings_.echo, cmd[1] == '1');
  if (cmd == "L0" || cmd == "L1") return flag(settings_.linefeeds, cmd[1] == '1');
  if (cmd == "H0" || cmd == "H1") return flag(settings_.headers, cmd[1] == '1');
  if (cmd == "S0" || cmd == "S1") return flag(settings_.spaces, cmd[1] == '1');
  if (cmd == "M0" || cmd == "M1") return "OK";
  if (cmd == "AL" || cmd == "NL") return flag(settings_.long_messages, cmd == "AL");
  if (cmd == "AT0" || cmd == "AT1" || cmd == "AT2") {
    settings_.adaptive = cmd[2] - '0';
    return "OK";
  }
  if (cmd == "KW" || cmd == "KW0" || cmd == "KW1") {
    if (!profile_.has_key_words) return "?";
    if (cmd == "KW") {
      char text[16];
      std::snprintf(text, sizeof text, "1:%02X 2:%02X", kw1_, kw2_);
      return text;
    }
    return flag(settings_.key_word_check, cmd == "KW1");
  }
  if (cmd == "FI") {
    if (!profile_.has_fast_init || protocol_ != 5) return "?";
    StartWork(t, Purpose::kFastInitCommand);
    return std::nullopt;
  }
  if (cmd == "SI") {
    if (!profile_.has_slow_init || (protocol_ != 3 && protocol_ != 4)) return "?";
    StartWork(t, Purpose::kSlowInitCommand);
    return std::nullopt;
  }
  if (cmd == "BI") {
    if (!KLineProtocol()) return "?";
    active_ = true;
    return "OK";
  }
  if (cmd == "PC") {
    active_ = false;
    return "OK";
  }
  if (cmd == "DP") {
    if (automatic_) return protocol_ == 0 ? std::string("AUTO") : "AUTO, " + ProtocolName(protocol_);
    return ProtocolName(protocol_);
  }
  if (cmd == "DPN") {
    static const char kDigits[] = "0123456789ABC";
    return std::string(automatic_ && protocol_ != 0 ? "A" : "") + kDigits[protocol_];
  }
  if (cmd == "RV") return "12.6V";
  std::string rest;
  if (Starts(cmd, "SP", rest) || Starts(cmd, "TP", rest)) {
    const bool try_first = cmd[0] == 'T' || (rest.size() == 2 && rest[0] == 'A');
    if (rest.size() == 2 && rest[0] == 'A') rest = rest.substr(1);
    const int p = rest.size() == 1 ? HexValue(rest[0]) : -1;
    if (p < 0 || p > 12) return "?";
    protocol_ = p;
    automatic_ = p == 0 || try_first;
    active_ = false;
    return "OK";
  }
  if (Starts(cmd, "SH", rest)) {
    const auto bytes = HexBytes(rest);
    if (!bytes || bytes->size() != 3) return "?";
    settings_.header = *bytes;
    return "OK";
  }
  if (Starts(cmd, "WM", rest)) {
    const auto bytes = HexBytes(rest);
    if (!bytes || bytes->empty() || bytes->size() > 6) return "?";
    settings_.wakeup_message = *bytes;
    return "OK";
  }
  if (Starts(cmd, "IIA", rest) || Starts(cmd, "ST", rest) || Starts(cmd, "SW", rest)) {
    const auto bytes = HexBytes(rest);
    if (!bytes || bytes->size() != 1) return "?";
    const std::uint8_t v = (*bytes)[0];
    if (cmd[0] == 'I') settings_.init_address = v;
    if (cmd[0] == 'S' && cmd[1] == 'T') settings_.timeout = v == 0 ? Settings{}.timeout : v;
    if (cmd[0] == 'S' && cmd[1] == 'W') settings_.wakeup_period = v;
    return "OK";
  }
  return "?";
}

std::optional<std::string> Elm327Chip::StCommand(const std::string& cmd) const {
  if (profile_.stn_firmware.empty()) return "?";
  if (cmd == "STI") return profile_.stn_firmware;
  if (cmd == "STDI") return profile_.stn_device;
  return "?";
}

void Elm327Chip::ObdRequest(Time t, const std::string& digits) {
  std::string pairs = digits;
  int wanted = 0;
  if (pairs.size() % 2 == 1) {
    wanted = HexValue(pairs.back());  // a last single digit: how many replies to wait for
    pairs.pop_back();
  }
  const auto bytes = HexBytes(pairs);
  const std::size_t most = settings_.long_messages ? 8 : 7;
  if (!bytes || bytes->empty() || bytes->size() > most) {
    host_ = Host::kReady;
    Answer(t, "?");
    return;
  }
  request_ = *bytes;
  wanted_replies_ = wanted;
  StartWork(t, Purpose::kRequest);
}

// ---- K-line side -------------------------------------------------------------

std::string Elm327Chip::ProtocolName(int protocol) const {
  static const char* const kNames[] = {"AUTO",
                                       "SAE J1850 PWM",
                                       "SAE J1850 VPW",
                                       "ISO 9141-2",
                                       "ISO 14230-4 (KWP 5BAUD)",
                                       "ISO 14230-4 (KWP FAST)",
                                       "ISO 15765-4 (CAN 11/500)",
                                       "ISO 15765-4 (CAN 29/500)",
                                       "ISO 15765-4 (CAN 11/250)",
                                       "ISO 15765-4 (CAN 29/250)",
                                       "SAE J1939 (CAN 29/250)",
                                       "USER1 (CAN 11/125)",
                                       "USER2 (CAN 11/50)"};
  return kNames[std::clamp(protocol, 0, 12)];
}

Duration Elm327Chip::StTime() const { return Ms(settings_.timeout * 4.096); }

std::vector<std::uint8_t> Elm327Chip::MessageFor(const std::vector<std::uint8_t>& data) const {
  std::vector<std::uint8_t> header = settings_.header.value_or(
      KwpProtocol() ? std::vector<std::uint8_t>{0xC1, 0x33, 0xF1} : std::vector<std::uint8_t>{0x68, 0x6A, 0xF1});
  const auto length = static_cast<std::uint8_t>(data.size());
  if (KwpProtocol() && (header[0] & 0x80) != 0) {
    // The length goes into the format byte; a format byte whose length bits
    // are 0 asks for a fourth header byte that carries it. A header of the
    // ISO 9141-2 form (68 6A F1) has no length and goes as it is.
    if ((header[0] & 0x3F) == 0) {
      header.push_back(length);
    } else {
      header[0] = static_cast<std::uint8_t>((header[0] & 0xC0) | length);
    }
  }
  std::vector<std::uint8_t> bytes = header;
  bytes.insert(bytes.end(), data.begin(), data.end());
  bytes.push_back(Sum(bytes, bytes.size()));
  return bytes;
}

std::vector<std::uint8_t> Elm327Chip::WakeupMessage() const {
  std::vector<std::uint8_t> bytes =
      settings_.wakeup_message.value_or(KwpProtocol() ? std::vector<std::uint8_t>{0xC1, 0x33, 0xF1, 0x3E}
                                                      : std::vector<std::uint8_t>{0x68, 0x6A, 0xF1, 0x01, 0x00});
  bytes.push_back(Sum(bytes, bytes.size()));
  return bytes;
}

Time Elm327Chip::SendOnKLine(Time start, const std::vector<std::uint8_t>& bytes) {
  const Duration bt = ByteTimeAt(kKLineBaud);
  const Duration step = bt + Ms(profile_.byte_gap_ms);
  Time end = start;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const Time s = start + static_cast<long>(i) * step;
    end = s + bt;
    wiring_.ToKLine({end, KLineEvent::Kind::kByte, s, bytes[i]});
  }
  kline_quiet_since_ = std::max(kline_quiet_since_, end);
  return end;
}

std::optional<std::string> Elm327Chip::BusFault() const {
  if (fault_ == ChipFault::kBusBusy) return "BUS BUSY";
  if (fault_ == ChipFault::kNoFeedback) return "FB ERROR";
  return std::nullopt;
}

void Elm327Chip::StartWork(Time t, Purpose purpose) {
  if (const auto fault = BusFault()) {
    if (purpose == Purpose::kKeepAlive) {
      last_sent_ = t;  // tried; the next try is a wake-up period later
      return;
    }
    host_ = Host::kReady;
    Answer(t, *fault);
    return;
  }
  purpose_ = purpose;
  replies_ = 0;
  message_.clear();
  first_reply_.reset();
  dots_ = 0;
  if (purpose == Purpose::kFastInitCommand || purpose == Purpose::kSlowInitCommand) {
    Say(t, "BUS INIT: ");
    StartInit(t);
    return;
  }
  if (purpose == Purpose::kRequest && !active_) {
    if (automatic_) {
      // Only the K-line protocols are there to be found; the one asked for first.
      search_ = {3, 4, 5};
      if (KLineProtocol()) {
        search_.erase(std::find(search_.begin(), search_.end(), protocol_));
        search_.insert(search_.begin(), protocol_);
      }
      searching_ = true;
      Say(t, "SEARCHING..." + Eol());
      protocol_ = search_.front();
      search_.erase(search_.begin());
      StartInit(t);
      return;
    }
    if (protocol_ >= 6) {
      host_ = Host::kReady;
      Answer(t, "CAN ERROR");  // no CAN bus on this connector
      return;
    }
    if (KLineProtocol()) {
      Say(t, "BUS INIT: ");
      StartInit(t);
      return;
    }
    // J1850: nothing on those pins answers.
    op_ = Op::kReply;
    request_end_ = t;
    op_at_ = t + StTime();
    return;
  }
  SendMessage(t);
}

void Elm327Chip::StartInit(Time t) {
  op_ = Op::kWaitQuiet;
  op_at_ = std::max(t, kline_quiet_since_ + Ms(kIdleBeforePatternMs));
}

void Elm327Chip::Dot(Time t) {
  if (searching_ || dots_ >= 3) return;
  ++dots_;
  Say(t, ".");
}

void Elm327Chip::StartPattern(Time t) {
  kw1_ = kw2_ = 0;
  message_.clear();
  if (protocol_ == 5) {
    wiring_.ToKLine({t, KLineEvent::Kind::kLow, t, 0});
    wiring_.ToKLine({t + Ms(kFastLowMs), KLineEvent::Kind::kHigh, t + Ms(kFastLowMs), 0});
    request_end_ = SendOnKLine(t + Ms(kFastLowMs + kFastHighMs), MessageFor({0x81}));
    op_ = Op::kFastReply;
    op_at_ = request_end_ + StTime();
    return;
  }
  // The address at 5 baud: start bit, eight bits least significant first, stop bit.
  const std::uint8_t address = settings_.init_address;
  bool high = true;
  for (int bit = 0; bit < 10; ++bit) {
    const bool level = bit == 0 ? false : bit == 9 ? true : ((address >> (bit - 1)) & 1) != 0;
    if (level == high) continue;
    high = level;
    const Time at = t + Ms(bit * kFiveBaudBitMs);
    wiring_.ToKLine({at, level ? KLineEvent::Kind::kHigh : KLineEvent::Kind::kLow, at, 0});
  }
  Dot(t);
  op_ = Op::kSlowAddress;
  op_at_ = t + Ms(10 * kFiveBaudBitMs);
  kline_quiet_since_ = std::max(kline_quiet_since_, *op_at_);
}

bool Elm327Chip::KeyWordsFit() const {
  if (protocol_ == 3) return kw1_ == kw2_ && (kw1_ == 0x08 || kw1_ == 0x94);
  return kw2_ == 0x8F;
}

void Elm327Chip::InitDone(Time t, bool ok) {
  op_ = Op::kNone;
  op_at_.reset();
  if (ok) {
    active_ = true;
    last_sent_ = t;
  }
  if (searching_) {
    if (ok) {
      searching_ = false;
      SendMessage(t);
    } else if (!search_.empty()) {
      protocol_ = search_.front();
      search_.erase(search_.begin());
      StartInit(t);
    } else {
      searching_ = false;
      protocol_ = 0;
      host_ = Host::kReady;
      Answer(t, "UNABLE TO CONNECT");
    }
    return;
  }
  if (protocol_ != 5) {
    while (dots_ < 3) Dot(t);
  }
  if (purpose_ != Purpose::kRequest || !ok) {
    Say(t, (ok ? "OK" : "ERROR") + Eol());
    Prompt(t);
    Finish(t);
    return;
  }
  Say(t, "OK" + Eol());
  SendMessage(t);
}

void Elm327Chip::SendMessage(Time t) {
  const std::vector<std::uint8_t> bytes = purpose_ == Purpose::kKeepAlive ? WakeupMessage() : MessageFor(request_);
  request_end_ = SendOnKLine(std::max(t, kline_quiet_since_ + Ms(kP3MinMs)), bytes);
  last_sent_ = request_end_;
  replies_ = 0;
  message_.clear();
  first_reply_.reset();
  pending_seen_ = false;
  op_ = Op::kReply;
  op_at_ = request_end_ + StTime();
}

std::size_t Elm327Chip::HeaderLength(const std::vector<std::uint8_t>& m) const {
  if (!KwpProtocol() || m.empty() || (m[0] & 0xC0) == 0x40) return 3;  // the ISO 9141-2 form
  return 1 + ((m[0] & 0xC0) != 0 ? 2 : 0) + ((m[0] & 0x3F) == 0 ? 1 : 0);
}

std::optional<std::size_t> Elm327Chip::KwpMessageLength() const {
  if (message_.empty()) return std::nullopt;
  const std::uint8_t format = message_[0];
  if ((format & 0xC0) == 0x40) return std::nullopt;  // no length: the pause ends it
  const std::size_t addresses = (format & 0xC0) != 0 ? 2 : 0;
  const std::size_t length = format & 0x3F;
  if (length != 0) return 1 + addresses + length + 1;
  if (message_.size() < 2 + addresses) return std::nullopt;
  return 1 + addresses + 1 + message_[1 + addresses] + 1;
}

void Elm327Chip::OnEcuFrame(const std::vector<TimedByte>& frame, Duration byte_time) {
  kline_byte_ = byte_time;
  for (const TimedByte& b : frame) {
    const Time end = b.start + byte_time;
    const auto at = std::upper_bound(heard_.begin(), heard_.end(), end,
                                     [](Time e, const std::pair<Time, std::uint8_t>& h) { return e < h.first; });
    heard_.insert(at, {end, b.value});
  }
}

void Elm327Chip::HearByte(Time end, std::uint8_t value) {
  kline_quiet_since_ = std::max(kline_quiet_since_, end);
  const Duration bt = ByteTimeAt(kKLineBaud);
  switch (op_) {
    case Op::kFastReply: {
      if (end <= request_end_) return;
      message_.push_back(value);
      const auto length = KwpMessageLength();
      if (!length || message_.size() < *length) {
        op_at_ = end + Ms(kP1MaxMs);
        return;
      }
      // StartCommunication's positive reply: C1 KB1 KB2.
      const std::size_t data_at = HeaderLength(message_);
      const bool sum_ok = Sum(message_, message_.size() - 1) == message_.back();
      const bool positive = sum_ok && message_.size() >= data_at + 4 && message_[data_at] == 0xC1;
      if (positive) {
        kw1_ = message_[data_at + 1];
        kw2_ = message_[data_at + 2];
      }
      message_.clear();
      InitDone(end, positive && (!settings_.key_word_check || KeyWordsFit()));
      return;
    }
    case Op::kSlowSync:
      if (value != 0x55) {
        InitDone(end, false);
        return;
      }
      op_ = Op::kSlowKw1;
      op_at_ = end + Ms(kW2MaxMs) + bt;
      return;
    case Op::kSlowKw1:
      kw1_ = value;
      op_ = Op::kSlowKw2;
      op_at_ = end + Ms(kW3MaxMs) + bt;
      return;
    case Op::kSlowKw2: {
      kw2_ = value;
      if (settings_.key_word_check && !KeyWordsFit()) {
        InitDone(end, false);
        return;
      }
      Dot(end);
      const Time sent = SendOnKLine(end + Ms(kW4Ms), {static_cast<std::uint8_t>(kw2_ ^ 0xFF)});
      op_ = Op::kSlowInverted;
      op_at_ = sent + Ms(kInvertedAddressMaxMs) + bt;
      return;
    }
    case Op::kSlowInverted:
      InitDone(end, value == static_cast<std::uint8_t>(settings_.init_address ^ 0xFF) || !settings_.key_word_check);
      return;
    case Op::kReply:
      if (end <= request_end_) return;
      if (!first_reply_) first_reply_ = end - kline_byte_;
      message_.push_back(value);
      message_end_ = end;
      if (KwpProtocol()) {
        const auto length = KwpMessageLength();
        if (length && message_.size() >= *length) {
          MessageDone(end);
          return;
        }
      }
      op_at_ = end + Ms(kP1MaxMs);
      return;
    case Op::kNone:
    case Op::kWaitQuiet:
    case Op::kSlowAddress: return;  // nobody listens: noise, or an ECU talking out of turn
  }
}

std::string Elm327Chip::FormatMessage(const std::vector<std::uint8_t>& m) const {
  const std::size_t header = HeaderLength(m);
  if (m.size() < header + 2) return "DATA ERROR";
  const std::size_t data_count = m.size() - header - 1;
  const bool cut = !settings_.long_messages && data_count > 7;
  std::vector<std::uint8_t> shown;
  if (settings_.headers) shown.assign(m.begin(), m.begin() + static_cast<long>(header));
  const std::size_t data_shown = cut ? 7 : data_count;
  shown.insert(shown.end(), m.begin() + static_cast<long>(header), m.begin() + static_cast<long>(header + data_shown));
  if (settings_.headers && !cut) shown.push_back(m.back());
  std::string text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0 && settings_.spaces) text += ' ';
    text += core::HexByte(shown[i]);
  }
  if (!cut && Sum(m, m.size() - 1) != m.back()) text += " <DATA ERROR";
  return text;
}

void Elm327Chip::MessageDone(Time end) {
  std::vector<std::uint8_t> m;
  m.swap(message_);
  ++replies_;
  if (purpose_ != Purpose::kKeepAlive) Say(end, FormatMessage(m) + Eol());
  const std::size_t data_at = HeaderLength(m);
  pending_seen_ = m.size() >= data_at + 4 && m[data_at] == 0x7F && m[data_at + 2] == 0x78;
  if (wanted_replies_ > 0 && replies_ >= wanted_replies_ && !pending_seen_ && purpose_ == Purpose::kRequest) {
    ReplyOver(end);
    return;
  }
  Duration more = StTime();
  if (pending_seen_) {
    more = Ms(kPendingWaitMs);
  } else if (settings_.adaptive != 0 && first_reply_) {
    const Duration answer_time = *first_reply_ - request_end_;
    more = std::min(more, answer_time + Ms(settings_.adaptive == 1 ? 25 : 10));
  }
  op_at_ = end + more;
}

void Elm327Chip::ReplyOver(Time t) {
  op_ = Op::kNone;
  op_at_.reset();
  if (purpose_ != Purpose::kKeepAlive) {
    if (replies_ == 0) Say(t, "NO DATA" + Eol());
    Prompt(t);
  }
  Finish(t);
}

void Elm327Chip::Finish(Time t) {
  op_ = Op::kNone;
  op_at_.reset();
  searching_ = false;
  if (host_ == Host::kRunning) host_ = Host::kReady;
  // A command that came during a keep-alive runs now.
  if (host_ == Host::kPending && host_at_ <= t) RunCommand(t);
}

void Elm327Chip::Abort(Time t) {
  wiring_.CancelKLine(t);
  op_ = Op::kNone;
  op_at_.reset();
  searching_ = false;
  message_.clear();
  host_ = Host::kReady;
  EndOpenLine(t);
  Answer(t, "STOPPED");
}

// ---- time ----------------------------------------------------------------------

std::optional<Time> Elm327Chip::Deadline() const {
  std::optional<Time> next;
  const auto take = [&next](Time t) { next = next ? std::min(*next, t) : t; };
  if (!heard_.empty()) take(heard_.front().first);
  if (fault_ == ChipFault::kMute) return next;
  if (host_ == Host::kResetting) take(host_at_);
  // A command waits for a keep-alive under way.
  if (host_ == Host::kPending && op_ == Op::kNone) take(host_at_);
  if (op_at_) take(*op_at_);
  if (KeepAliveDue()) take(last_sent_ + Ms(settings_.wakeup_period * 20.48));
  return next;
}

bool Elm327Chip::KeepAliveDue() const {
  return host_ == Host::kReady && op_ == Op::kNone && active_ && KLineProtocol() && settings_.wakeup_period != 0;
}

void Elm327Chip::OnDeadline(Time t) {
  while (!heard_.empty() && heard_.front().first <= t) {
    const auto [end, value] = heard_.front();
    heard_.pop_front();
    if (fault_ != ChipFault::kMute) HearByte(end, value);
  }
  if (fault_ == ChipFault::kMute) return;
  if (host_ == Host::kResetting && host_at_ <= t) {
    host_ = Host::kReady;
    Say(t, Eol() + Eol() + profile_.banner + Eol());
    Prompt(t);
  }
  if (host_ == Host::kPending && op_ == Op::kNone && host_at_ <= t) RunCommand(t);
  if (op_at_ && *op_at_ <= t) {
    op_at_.reset();
    switch (op_) {
      case Op::kWaitQuiet: StartPattern(t); break;
      case Op::kSlowAddress:
        Dot(t);
        op_ = Op::kSlowSync;
        op_at_ = t + Ms(kW1MaxMs) + ByteTimeAt(kKLineBaud);
        break;
      case Op::kFastReply:
      case Op::kSlowSync:
      case Op::kSlowKw1:
      case Op::kSlowKw2: InitDone(t, false); break;
      case Op::kSlowInverted:
        // Without key word checks a missing inverted address is no failure.
        InitDone(t, !settings_.key_word_check);
        break;
      case Op::kReply:
        if (!message_.empty()) {
          MessageDone(message_end_);  // the pause ended an ISO 9141-2 message (or cut a KWP one short)
        } else {
          ReplyOver(t);
        }
        break;
      case Op::kNone: break;
    }
  }
  if (KeepAliveDue() && last_sent_ + Ms(settings_.wakeup_period * 20.48) <= t) StartWork(t, Purpose::kKeepAlive);
}

void Elm327Chip::SetFault(ChipFault fault, Time now) {
  if (fault == ChipFault::kMute && fault_ != ChipFault::kMute) {
    wiring_.CancelKLine(now);
    op_ = Op::kNone;
    op_at_.reset();
    searching_ = false;
    line_.clear();
    host_ = Host::kReady;
  }
  fault_ = fault;
}

}  // namespace sim
