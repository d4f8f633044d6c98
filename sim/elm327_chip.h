#pragma once
// A simulated ELM327-type adapter chip between the tester's serial port and
// the K-line. On its serial side it speaks the chip's text protocol: ASCII
// commands ending in a carriage return, answers in lines ending in CR (CR LF
// after ATL1), and the '>' prompt when it is ready for the next command. On
// its K-line side it does what the real chip does for the tester: the fast
// initialisation (25 ms low, 25 ms high, the StartCommunication request) and
// the 5-baud address initialisation with its handshake, the requests with
// header and checksum at 10400 baud, the reading of the ECU's replies, and
// the keep-alive messages while the bus is idle. The ECU behind it is the
// ordinary simulated ECU and hears those patterns and bytes with their
// timing, as it would from a dumb cable.
//
// What it holds to, from the ELM327 command set (answers as the chip gives
// them): ATZ/ATWS (banner), ATD, ATE0/1, ATL0/1, ATH0/1, ATS0/1, ATM0/1,
// ATAL/ATNL, ATAT0/1/2, ATST hh, ATSW hh, ATWM, ATSH xx yy zz, ATSP h and
// ATSP Ah, ATTP, ATDP, ATDPN, ATI, AT@1, ATRV, ATPC, ATBI, ATIIA hh, ATFI,
// ATSI, ATKW, ATKW0/1, and on an STN chip STI and STDI. Anything else
// answers "?". A CR alone repeats the last command.
//
// Its texts: "NO DATA" (no reply within ATST's time), "BUS INIT: OK",
// "BUS INIT: ...OK" (the dots as the 5-baud init goes), "BUS INIT: ERROR" /
// "BUS INIT: ...ERROR", "SEARCHING..." and "UNABLE TO CONNECT" (protocol 0),
// "STOPPED" (a character came while it worked on a request), "<DATA ERROR"
// after a line whose checksum is wrong, "DATA ERROR" for a message too short
// to hold one, "CAN ERROR" (a CAN protocol: there is no CAN bus here), and
// with a fault set "BUS BUSY" or "FB ERROR".
//
// Its pauses, each a choice of this simulation: the profile's command time
// before every answer and its reset times; before a wake-up pattern 300 ms
// of idle K-line (W5); before each request P3 min (55 ms) after the last
// byte on the K-line; the profile's P4 between its own bytes; a reply's
// first byte awaited for ATST's time (default 32 x 4.096 ms); after each
// message, with adaptive timing (ATAT1, the default), the ECU's answer time
// for this request plus 25 ms (ATAT2: plus 10 ms; ATAT0: ATST's time) before
// the prompt, unless the request gave the number of replies to wait for; an
// ISO 9141-2 message ends at a pause of 20 ms (P1 max), a KWP one by its
// length; after a responsePending (7F xx 78) up to 5 s for the next.
//
// Without ATAL it sends at most seven data bytes and shows at most seven of
// a reply (the rest of the line, checksum included, is cut); with ATAL it
// sends eight and shows all. A break from the tester's port means nothing to
// it. Driven by the line in time order like the ECU (OnHostByte, OnEcuFrame,
// OnDeadline whenever Deadline() is due); it never reads a clock. Not
// thread-safe: the line calls it under its own lock.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/chip_profile.h"
#include "sim/sim_time.h"
#include "sim/simulated_ecu.h"

namespace sim {

// One thing the chip does on the K-line, due at `time`.
struct KLineEvent {
  enum class Kind { kLow, kHigh, kByte };
  Time time;  // a level change: when; a byte: its stop bit done
  Kind kind = Kind::kByte;
  Time start;  // a byte: its start bit
  std::uint8_t value = 0;
};

// What the chip is wired to; the simulated line provides it.
class ChipWiring {
 public:
  virtual ~ChipWiring() = default;
  // A byte of the chip's serial output reaches the tester at `arrival`.
  virtual void ToTester(Time arrival, std::uint8_t value) = 0;
  // Puts an event on the K-line at its time; events come in time order.
  virtual void ToKLine(const KLineEvent& event) = 0;
  // Drops the K-line events not yet due at `now` (the line ends high).
  virtual void CancelKLine(Time now) = 0;
};

// Faults of the chip itself.
enum class ChipFault {
  kNone,
  kMute,        // hangs: hears nothing, answers nothing, until the fault is cleared
  kBusBusy,     // sees the K-line always active: every bus access answers "BUS BUSY"
  kNoFeedback,  // its K output never shows on its input: "FB ERROR"
};

class Elm327Chip {
 public:
  // `wiring` must outlive the chip. The banner at `power_on` + reset time
  // reaches no one unless the tester's port is open by then.
  Elm327Chip(ChipProfile profile, ChipWiring& wiring, Time power_on);

  // A byte from the tester's port, its stop bit done at `end`.
  void OnHostByte(Time end, std::uint8_t value);
  // A frame the ECU puts on the K-line (start times); the chip hears each
  // byte when its stop bit is done.
  void OnEcuFrame(const std::vector<TimedByte>& frame, Duration byte_time);

  [[nodiscard]] std::optional<Time> Deadline() const;
  void OnDeadline(Time t);

  // The rate its serial port runs at.
  [[nodiscard]] std::uint32_t HostBaud() const { return profile_.baud_rate; }
  [[nodiscard]] const ChipProfile& profile() const { return profile_; }
  void SetFault(ChipFault fault, Time now);

 private:
  enum class Host { kReady, kPending, kRunning, kResetting };
  // What the chip is doing on the K-line.
  enum class Op {
    kNone,
    kWaitQuiet,    // until the line has been idle long enough for a wake-up pattern
    kFastReply,    // pattern and StartCommunication sent, awaiting the reply
    kSlowAddress,  // the 5-baud address byte is going out
    kSlowSync,     // awaiting 55
    kSlowKw1,
    kSlowKw2,
    kSlowInverted,  // ~KW2 sent, awaiting the inverted address
    kReply,         // a message sent, collecting the replies
  };
  // Why the K-line work was started.
  enum class Purpose { kRequest, kFastInitCommand, kSlowInitCommand, kKeepAlive };

  struct Settings {
    bool echo = true;
    bool linefeeds = false;
    bool headers = false;
    bool spaces = true;
    bool long_messages = false;
    bool key_word_check = true;
    int adaptive = 1;
    std::uint8_t timeout = 0x32;                              // ATST, x 4.096 ms
    std::uint8_t wakeup_period = 0x92;                        // ATSW, x 20.48 ms; 0: none
    std::optional<std::vector<std::uint8_t>> header;          // ATSH
    std::optional<std::vector<std::uint8_t>> wakeup_message;  // ATWM
    std::uint8_t init_address = 0x33;                         // ATIIA
  };

  // Serial side.
  void Say(Time t, const std::string& text);
  [[nodiscard]] std::string Eol() const { return settings_.linefeeds ? "\r\n" : "\r"; }
  void Answer(Time t, const std::string& line);  // one line and the prompt
  void Prompt(Time t);
  void EndOpenLine(Time t);
  void Reset(Time t, bool warm);
  void RunCommand(Time t);
  [[nodiscard]] std::optional<std::string> AtCommand(Time t, const std::string& cmd);
  [[nodiscard]] std::optional<std::string> StCommand(const std::string& cmd) const;
  void ObdRequest(Time t, const std::string& digits);

  // K-line side.
  [[nodiscard]] bool KwpProtocol() const { return protocol_ == 4 || protocol_ == 5; }
  [[nodiscard]] bool KLineProtocol() const { return protocol_ >= 3 && protocol_ <= 5; }
  [[nodiscard]] std::string ProtocolName(int protocol) const;
  [[nodiscard]] Duration StTime() const;
  [[nodiscard]] std::vector<std::uint8_t> MessageFor(const std::vector<std::uint8_t>& data) const;
  [[nodiscard]] std::vector<std::uint8_t> WakeupMessage() const;
  Time SendOnKLine(Time start, const std::vector<std::uint8_t>& bytes);
  [[nodiscard]] std::optional<std::string> BusFault() const;
  void StartWork(Time t, Purpose purpose);
  void StartInit(Time t);
  void Dot(Time t);  // one of the three dots of a 5-baud init's "BUS INIT: ..."
  [[nodiscard]] bool KeepAliveDue() const;
  void StartPattern(Time t);
  void InitDone(Time t, bool ok);
  void SendMessage(Time t);
  void HearByte(Time end, std::uint8_t value);
  // Header bytes of a message: 3 for the ISO 9141-2 form, 1, 3 or 4 for a
  // KWP format byte (without or with addresses, with a length byte).
  [[nodiscard]] std::size_t HeaderLength(const std::vector<std::uint8_t>& m) const;
  [[nodiscard]] std::optional<std::size_t> KwpMessageLength() const;
  void MessageDone(Time end);
  void ReplyOver(Time t);
  void Finish(Time t);
  void Abort(Time t);
  [[nodiscard]] bool KeyWordsFit() const;
  [[nodiscard]] std::string FormatMessage(const std::vector<std::uint8_t>& m) const;

  ChipProfile profile_;
  ChipWiring& wiring_;
  Duration host_byte_;
  Settings settings_;
  ChipFault fault_ = ChipFault::kNone;

  Host host_ = Host::kResetting;
  Time host_at_;      // kResetting: when the banner comes; kPending: when the command runs
  std::string line_;  // the command being typed
  std::string last_command_;
  Time tx_free_;
  char last_said_ = '\r';

  int protocol_ = 0;  // 0 automatic, 1..12 as ATSP numbers them
  bool automatic_ = true;
  bool active_ = false;  // the K-line session is up
  std::uint8_t kw1_ = 0, kw2_ = 0;

  Op op_ = Op::kNone;
  Purpose purpose_ = Purpose::kRequest;
  std::optional<Time> op_at_;
  std::vector<int> search_;  // protocols still to try in an automatic search
  bool searching_ = false;
  std::vector<std::uint8_t> request_;  // data bytes of the request being handled
  int wanted_replies_ = 0;             // 0: as many as come
  int replies_ = 0;
  Time request_end_;
  std::optional<Time> first_reply_;    // start of the reply's first byte
  std::vector<std::uint8_t> message_;  // the reply message being received
  Time message_end_;
  bool pending_seen_ = false;  // the last message was 7F xx 78
  int dots_ = 0;

  std::deque<std::pair<Time, std::uint8_t>> heard_;  // the ECU's bytes by end time
  Duration kline_byte_ = ByteTimeAt(10400);
  Time kline_quiet_since_;  // end of the last byte on the K-line, either side
  Time last_sent_;          // end of the chip's last message (for the keep-alive)
};

}  // namespace sim
