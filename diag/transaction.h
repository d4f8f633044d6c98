#pragma once
// One diagnostic request and the ECU's whole answer, on a session: the
// request goes out through the session as any other (so it reaches the log,
// the reply row and the line trace), and the frames that come back are
// gathered until the ECU has been quiet for P2 max after the last one, or
// for P2* after a responsePending (7F xx 78), up to a cap. What went wrong
// is named: the ECU not awake, no answer, a negative reply, a reply that
// does not fit the request, another request sent meanwhile. An ECU that
// answers busy-repeatRequest is asked again, three times in all.
//
// A request to one ECU (a physical address) that the ECU answers in a
// single frame ends as soon as that frame is in; requests to every ECU (the
// ISO 9141-2 header, the functional address) and the OBD services that
// answer in several frames (modes 03, 07, 09, 0A) wait for the quiet.
//
// How long the quiet must last: P2 max runs from the end of the request (its
// echo's arrival, on a link that echoes) or of the ECU's last frame to the
// start of its next one, but a chunk arrives only once its last byte is in;
// so the wait adds the time of the longest frame that can answer (seven
// data bytes for an OBD mode, 255 for an ISO 14230 service) and a
// millisecond for the chunk's end. On a link that hands over whole
// replies (an adapter) the first frame may take a second more, and nothing
// is decided while the adapter is still at work on the request.
//
// Window thread (the session's) only. The result is handed over from the
// waker, never from inside a session event, so the next request may be
// started from there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/deadline_waker.h"
#include "diag/reply_times.h"
#include "diag/wakeup_tracker.h"
#include "kline/frame.h"
#include "session/session.h"
#include "session/session_events.h"

namespace diag {

enum class Outcome : std::uint8_t {
  kAnswered,        // at least one reply that fits
  kNegative,        // only negative replies (responsePending aside)
  kNoAnswer,        // nothing within P2 max, or within P2* after a responsePending
  kMisfit,          // frames came, none fits the request
  kPendingTooLong,  // responsePending past the cap
  kNotAwake,        // not sent: the ECU is not awake
  kNotSent,         // not sent: polling runs, the frame cannot be built, the link refused
  kInterrupted,     // another request went out, or the port closed, before the answer was in
};

struct TransactionResult {
  Outcome outcome = Outcome::kNoAnswer;
  std::vector<std::uint8_t> data;     // service id and parameters asked
  std::vector<std::uint8_t> request;  // the frame sent, checksum included; empty when none was
  // The replies that fit, in line order: several frames of one answer,
  // several ECUs answering.
  std::vector<kline::Frame> answer;
  // Negative replies to the request other than responsePending.
  std::vector<kline::Frame> negative;
  // Frames that do not fit: another service, another PID, another ECU, a
  // bad checksum.
  std::vector<kline::Frame> misfits;
  int pending = 0;  // responsePending replies before the answer
  // How often the request went out: an ECU busy (busy-repeatRequest) is
  // asked again, up to three times in all, P3 min after its refusal.
  int asked = 1;
  // The failure in the operator's words ("no answer from the ECU",
  // "clearDiagnosticInformation: conditionsNotCorrect-requestSequenceError");
  // empty when answered.
  std::string error;

  [[nodiscard]] bool ok() const { return outcome == Outcome::kAnswered; }
  // The response code of the first negative reply.
  [[nodiscard]] std::optional<std::uint8_t> NegativeCode() const;
};

// What a failure names a request by: "mode 03", "clearDiagnosticInformation",
// "service 0x5F".
[[nodiscard]] std::string RequestName(std::uint8_t service);

inline constexpr char kNoAnswerText[] = "no answer from the ECU";

class Transaction final : public session::SessionEvents {
 public:
  using Done = std::function<void(const TransactionResult&)>;

  // Observes `session` from now on (create it outside the session's
  // events). `wakers` makes the one waker it waits on, on the session's
  // thread.
  Transaction(session::Session& session, WakeupTracker& tracker, const core::DeadlineWakerFactory& wakers,
              ReplyTimes times = {});
  ~Transaction() override;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Sends `data` (service id and parameters) with the header the last
  // wake-up set, no sooner than P3 min after the line's last byte, and
  // gathers the answer; `done` runs once with the result. One at a time:
  // not while Busy().
  void Start(std::vector<std::uint8_t> data, Done done);
  [[nodiscard]] bool Busy() const { return state_ != State::kIdle; }
  // Stops waiting; `done` is not called.
  void Cancel();

  [[nodiscard]] const ReplyTimes& Times() const { return times_; }

  // session::SessionEvents
  void ExchangeGrew(const session::Exchange& exchange) override;
  void FrameReceived(const session::Exchange& exchange, const kline::Frame& frame) override;
  void PortClosed() override;

 private:
  enum class State : std::uint8_t { kIdle, kDelayed, kGathering, kFinishing };

  void Send();
  void Take(const kline::Frame& frame);
  void Decide();
  // The same request again, for an ECU that said busy-repeatRequest.
  void Repeat();
  // Ends with `outcome` once the waker fires.
  void Finish(Outcome outcome, std::string error);
  void OnWake();
  void WaitFor(std::chrono::nanoseconds from_now);
  // The quiet wait again, from the last bytes received.
  void RearmQuiet();
  [[nodiscard]] bool Fits(const kline::Frame& frame) const;
  [[nodiscard]] std::string Misfit(const kline::Frame& frame) const;
  [[nodiscard]] std::chrono::nanoseconds Now() const;
  [[nodiscard]] std::chrono::nanoseconds ByteTime() const;
  // P2 max (P2* while a responsePending is the last word), and what a
  // chunk's arrival adds to it.
  [[nodiscard]] std::chrono::nanoseconds QuietWait() const;

  session::Session& session_;
  WakeupTracker& tracker_;
  ReplyTimes times_;
  std::unique_ptr<core::DeadlineWaker> waker_;
  State state_ = State::kIdle;
  Done done_;
  TransactionResult result_;
  std::optional<kline::Frame> request_frame_;
  std::optional<std::uint8_t> target_;  // the ECU a physical request went to
  std::uint64_t exchange_ = 0;
  std::uint64_t waited_for_ = 0;  // the exchange of another request waited for
  std::chrono::nanoseconds sent_at_{0};
  std::chrono::nanoseconds last_arrival_{0};
  bool pending_open_ = false;  // the last frame of the answer was a responsePending
};

}  // namespace diag
