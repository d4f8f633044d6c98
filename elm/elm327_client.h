#pragma once
// The tester's side of the dialogue with an ELM327-type chip. It finds the
// rate the chip answers at, sets the chip up, wakes the ECU through it the
// way the window asked (fast init or 5-baud, the chip's own patterns), and
// sends the tester's requests, each read to the chip's '>' prompt and turned
// into frames or a named error.
//
// It does no I/O of its own and never blocks: it writes through a
// ChipTransport, is handed what the port received (OnReceived) and is woken
// at the deadline it asked for (OnDeadline), so it runs on the window
// thread's events as well as under a loop that waits for them (RunClient).
// One command is with the chip at a time; what is asked meanwhile waits in
// order. Not thread-safe: every call on one thread.
//
// The set-up, command by command (each answer awaited to the prompt):
//   at each rate in turn (the last one found first, then 38400, 9600, 115200,
//   230400, 500000, twice round): ATI, until one answers with text;
//   ATZ (the banner), ATE0, ATL0, ATI, AT@1, STI (and STDI on an STN chip),
//   ATH1, ATAL. Spaces stay as the chip has them (both are read).
// A fast init: ATSP5, ATSH and ATWM from the start request's addresses,
//   ATFI and ATKW; without ATFI, the start request's data as the first
//   request (the chip wakes the bus for it).
// A 5-baud init: ATSP3, ATIIA with the address, ATKW0, ATSH and ATWM
//   (ISO 9141-2 header), ATSI and ATKW; key words of an ISO 14230 ECU
//   (KW2 8F) or a failed ISO 9141-2 init switch to ATSP4 and init again;
//   without ATSI, the first request does the init. Then the first request,
//   when one is given.
// A request: ATSH when its header differs from the chip's, then its data.
// An ECU that answers responsePending (7F xx 78) first may answer P2* after
// each such line, and the chip waits for it: so does the client, beyond the
// request's own time, up to a cap (ClientSettings::response_pending,
// pending_cap).
// A command the chip refuses ("?") is remembered (ChipInfo::refused) and not
// asked again; the work-around is taken instead.
// A command given up on (no prompt in its time) may still be with the chip,
// its answer on the way. Before the next command the client sends a space,
// which stops a chip still at work ("STOPPED") and is nothing to a chip at
// its prompt, and awaits the prompt (for `command` at most); whatever came
// until then is the old command's (events.late), never the next one's.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "elm/chip_info.h"
#include "elm/chip_reply.h"
#include "elm/chip_request.h"
#include "elm/chip_text.h"
#include "elm/prompt_reader.h"

namespace elm {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using Duration = Clock::duration;

// What the client needs of the port to the chip.
class ChipTransport {
 public:
  virtual ~ChipTransport() = default;
  // Closes the port when open and opens it at `baud`, 8N1; the reason when
  // it does not open.
  [[nodiscard]] virtual core::Result<void> Reopen(std::uint32_t baud) = 0;
  // Queues `text` for the chip; false when the port is closed or gone.
  [[nodiscard]] virtual bool Send(std::string_view text) = 0;
  // OnDeadline is due at `deadline` (replacing the one before); Time::max():
  // none.
  virtual void WakeAt(Time deadline) = 0;
  [[nodiscard]] virtual Time Now() const = 0;
};

struct ClientSettings {
  // The rates tried, in order; the one found last time may go first.
  std::vector<std::uint32_t> rates{38400, 9600, 115200, 230400, 500000};
  int rounds = 2;  // times round the rates (a chip busy with a reset the first time answers the second)
  Duration probe = std::chrono::milliseconds(300);    // for ATI at each rate
  Duration command = std::chrono::seconds(1);         // an AT command
  Duration reset = std::chrono::seconds(3);           // ATZ
  Duration init = std::chrono::seconds(10);           // ATFI, ATSI (the 5-baud one takes about 2.5 s)
  Duration request = std::chrono::seconds(3);         // a request on a bus that is up
  Duration first_request = std::chrono::seconds(12);  // one for which the chip may have to wake the bus
  // After a responsePending line the ECU may take P2* (ISO 14230) for its
  // next message: the prompt is awaited this long, and `command` more for the
  // chip to end its answer, from each such line ...
  Duration response_pending = std::chrono::seconds(5);
  // ... but a request no longer than this from its send, however often the
  // ECU says it is still at work.
  Duration pending_cap = std::chrono::seconds(30);
};

struct WakeRequest {
  enum class Kind { kFastInit, kFiveBaud };
  Kind kind = Kind::kFastInit;
  // Fast init: the start request as the window has it ("81 11 F1 81 04");
  // its addresses give the header (ATSH) and the keep-alive (ATWM).
  std::vector<std::uint8_t> start_request;
  // 5-baud: the ECU's address (ATIIA).
  std::uint8_t address = 0x33;
  // Sent once the bus is up (and, on a chip without ATFI/ATSI, to wake it):
  // fast init, the start request; 5-baud, the session's first request.
  std::vector<std::uint8_t> first_request;
};

// The answer to one request.
struct RequestResult {
  std::vector<std::uint8_t> request;  // as the tester wrote it
  ParsedReply reply;
  std::optional<ChipError> error;  // the reply's error, or the tester's (no answer ...)
  std::string note;                // how the chip sends it differently (SplitRequest)
  Duration round_trip{};           // from the data's send to the prompt
  [[nodiscard]] bool ok() const { return !error; }
};

struct WakeResult {
  bool ok = false;
  WakeRequest::Kind kind = WakeRequest::Kind::kFastInit;
  int protocol = 0;  // 3, 4 or 5, as ATSP numbers them
  std::optional<std::pair<std::uint8_t, std::uint8_t>> key_bytes;
  std::string how;  // "ATFI", "ATSI", "the first request (the chip has no ATFI)"
  std::optional<ChipError> error;
  std::string error_text;  // for the status bar and the log
  std::optional<RequestResult> first_reply;
  // What the chip would not do as asked (no ATSH, no ATWM) and what it does instead.
  std::vector<std::string> notes;
};

struct ClientEvents {
  // Every command and its answer (or none), for the log.
  std::function<void(const std::string& command, const ChipAnswer& answer, bool answered)> exchanged;
  std::function<void(const ChipInfo&)> ready;
  std::function<void(const std::string& why)> failed;  // Start found no chip or lost it
  std::function<void(const WakeResult&)> woken;
  std::function<void(const RequestResult&)> replied;
  // An answer that came after its command was given up on, dropped.
  std::function<void(const std::string& command, const ChipAnswer& answer)> late;
};

class Elm327Client {
 public:
  Elm327Client(ChipTransport& port, ClientEvents events, ClientSettings settings = {});
  Elm327Client(const Elm327Client&) = delete;
  Elm327Client& operator=(const Elm327Client&) = delete;

  // Finds the chip and sets it up: events.ready or events.failed.
  void Start();
  // Wakes the ECU through the chip: events.woken.
  void Wake(WakeRequest request);
  // One request as the tester wrote it: events.replied.
  void Request(std::vector<std::uint8_t> bytes);
  // One command as it stands ("ATSP3"), answered to the prompt or not within
  // `timeout`: for the port check's tries and for an operator's command.
  using AskDone = std::function<void(const ChipAnswer& answer, bool answered, Duration took)>;
  void Ask(std::string command, Duration timeout, AskDone done);
  // Drops what is queued and what is with the chip (the port closes).
  void Cancel();
  // Requests that wait for the chip (not the one it works on).
  [[nodiscard]] std::size_t RequestsWaiting() const;
  // Drops them; the one the chip works on is answered.
  void DropWaitingRequests();
  // When OnDeadline is due (Time::max(): nothing waits for one).
  [[nodiscard]] Time Deadline() const { return pending_ ? deadline_ : Time::max(); }

  void OnReceived(const std::uint8_t* data, std::size_t count);
  void OnDeadline();

  // Nothing with the chip and nothing queued.
  [[nodiscard]] bool Idle() const;
  [[nodiscard]] bool IsReady() const { return ready_; }
  [[nodiscard]] const ChipInfo& Info() const { return info_; }

 private:
  struct Outcome {
    bool answered = false;
    ChipAnswer answer;
    std::optional<ChipError> error;  // of the answer's first line, or kNoAnswer / kPortClosed
    std::string why;                 // a failed reopen
    Duration took{};
    [[nodiscard]] bool Ok() const;
    [[nodiscard]] bool Refused() const { return error == ChipError::kUnknownCommand; }
    [[nodiscard]] std::string FirstLine() const;
  };
  struct Step {
    std::optional<std::uint32_t> reopen;  // open the port at this rate first
    std::string command;                  // empty: no command, `then` at once
    Duration timeout{};
    bool skip_noise = false;  // answers of only "?" or "STOPPED" are not its own (a reset after a chip left busy)
    bool request = false;     // data for the ECU: a responsePending line extends the wait
    bool resync = false;      // the space before the next command after a give-up, sent without CR
    std::function<void(const Outcome&)> then;
  };

  struct Operation {
    bool request = false;  // a Request (DropWaitingRequests takes these)
    std::function<void()> run;
  };
  void Enqueue(std::function<void()> operation, bool request = false);
  // Steps of the running operation: Then runs them before the rest.
  void Then(std::vector<Step> steps);
  void Pump();
  void Complete(Outcome outcome);
  [[nodiscard]] Step Command(std::string command, Duration timeout, std::function<void(const Outcome&)> then);
  [[nodiscard]] Step Setting(std::string command);  // OK, or refused and remembered
  [[nodiscard]] Step Finally(std::function<void()> then);
  [[nodiscard]] Step Resync();
  // A whole line of the pending request's answer came: a responsePending waits on.
  void LineEnded();
  void Late(const ChipAnswer& answer);
  void Refuse(const std::string& command);

  void RunStart();
  void FoundRate(std::uint32_t baud);
  void Lost(const std::string& when, const Outcome& outcome);
  void RunWake(const WakeRequest& request);
  void FastInit(const WakeRequest& request);
  void SlowInit(const WakeRequest& request, int protocol);
  void WakeByFirstRequest(const WakeRequest& request, int protocol);
  void AfterInit(const WakeRequest& request, int protocol, std::string how);
  void ReadKeyWords(std::function<void()> then);
  void WakeDone(WakeResult result);
  void RunRequest(std::vector<std::uint8_t> bytes, std::function<void(RequestResult)> done);

  ChipTransport& port_;
  ClientEvents events_;
  ClientSettings settings_;
  ChipInfo info_;
  bool ready_ = false;
  bool bus_up_ = false;
  std::optional<Header> header_;  // the chip's header as last set
  std::optional<std::pair<std::uint8_t, std::uint8_t>> key_bytes_;
  WakeResult wake_;  // the wake-up under way

  std::deque<Operation> operations_;
  std::deque<Step> steps_;
  std::optional<Step> pending_;
  Time sent_at_{};
  Time deadline_ = Time::max();
  PromptReader reader_;
  // A command was sent whose prompt has not come yet (it may have been given
  // up on): what comes until the prompt is its answer.
  bool owed_prompt_ = false;
  std::string owed_command_;
  std::string line_;  // of the pending request's answer, so far
  bool pumping_ = false;
  std::string reopen_failure_;
};

}  // namespace elm
