#include "diag/transaction.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/hex_codec.h"
#include "decode/decoder.h"
#include "decode/service_names.h"
#include "kline/frame_builder.h"
#include "kline/frame_parser.h"

namespace diag {
namespace {

constexpr std::uint8_t kReplyBit = 0x40;
// A chunk is handed on once the line has paused a millisecond after it;
// rounding of the stamps takes the rest.
constexpr std::chrono::nanoseconds kChunkEnd = std::chrono::milliseconds(2);
// The longest frames that answer: an OBD mode carries at most seven data
// bytes (format byte, target, source, length byte and checksum around
// them); an ISO 14230 service up to 255.
constexpr std::size_t kObdFrameBytes = 4 + 7 + 1;
constexpr std::size_t kKwpFrameBytes = kline::kMaxFrameBytes;
// An ECU that answers busy-repeatRequest wants the request again: it goes
// out this many times in all before the refusal stands.
constexpr int kBusyAttempts = 3;
constexpr std::uint8_t kBusyRepeatRequest = 0x21;
// How often an adapter still at work on the request is looked at again.
constexpr std::chrono::nanoseconds kAdapterLook = std::chrono::milliseconds(20);

bool IsObdMode(std::uint8_t service) { return service >= 0x01 && service <= 0x0A; }

// The OBD services whose answer takes several frames on the K-line.
bool AnswersInFrames(std::uint8_t service) {
  return service == 0x03 || service == 0x07 || service == 0x09 || service == 0x0A;
}

// How many parameters of the request its positive reply repeats: the PID of
// modes 01, 02 and 09, the option or identifier of the ISO 14230 reads.
std::size_t RepeatedParameters(std::uint8_t service) {
  switch (service) {
    case 0x01:
    case 0x02:
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x09:
    case 0x10:
    case 0x1A:
    case 0x21:
    case 0x31:
    case 0x33: return 1;
    case 0x22: return 2;
    default: return 0;
  }
}

std::string Seconds(std::chrono::nanoseconds d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(d.count()) / 1e9);
  return text;
}

}  // namespace

std::optional<std::uint8_t> TransactionResult::NegativeCode() const {
  if (negative.empty()) return std::nullopt;
  return negative.front().data()[2];
}

std::string RequestName(std::uint8_t service) {
  if (IsObdMode(service)) return "mode " + core::HexByte(service);
  const std::string_view name = decode::ServiceName(service);
  if (!name.empty()) return std::string(name);
  return "service 0x" + core::HexByte(service);
}

Transaction::Transaction(session::Session& session, WakeupTracker& tracker, const core::DeadlineWakerFactory& wakers,
                         ReplyTimes times)
    : session_(session), tracker_(tracker), times_(times), waker_(wakers ? wakers() : nullptr) {
  if (!waker_) throw std::invalid_argument("a transaction needs a deadline waker");
  waker_->OnWake = [this] { OnWake(); };
  session_.AddObserver(*this);
}

Transaction::~Transaction() {
  waker_->Cancel();
  session_.RemoveObserver(*this);
}

std::chrono::nanoseconds Transaction::Now() const { return std::chrono::duration_cast<std::chrono::nanoseconds>(session_.Platform().Now().time_since_epoch()); }

std::chrono::nanoseconds Transaction::ByteTime() const {
  const std::uint32_t rate = session_.link().Port().rate;
  if (rate == 0 || session_.link().Abilities().whole_frames) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(10'000'000'000LL / rate);  // ten bits a byte
}

std::chrono::nanoseconds Transaction::QuietWait() const {
  const std::uint8_t service = result_.data.front();
  const std::size_t longest = IsObdMode(service) ? kObdFrameBytes : kKwpFrameBytes;
  std::chrono::nanoseconds wait =
      (pending_open_ ? times_.p2_star : times_.p2_max) + ByteTime() * static_cast<std::int64_t>(longest) + kChunkEnd;
  return wait;
}

void Transaction::RearmQuiet() {
  const std::chrono::nanoseconds left = last_arrival_ + QuietWait() - Now();
  WaitFor(std::max(left, std::chrono::nanoseconds(0)));
}

void Transaction::WaitFor(std::chrono::nanoseconds from_now) {
  waker_->WakeAt(waker_->Now() + std::chrono::duration_cast<core::DeadlineWaker::Clock::duration>(from_now));
}

void Transaction::Start(std::vector<std::uint8_t> data, Done done) {
  if (Busy()) throw std::logic_error("a transaction is under way");
  if (data.empty()) throw std::invalid_argument("a request carries at least a service id");
  result_ = TransactionResult();
  result_.data = std::move(data);
  request_frame_.reset();
  target_.reset();
  pending_open_ = false;
  done_ = std::move(done);
  state_ = State::kDelayed;
  Send();
}

void Transaction::Cancel() {
  state_ = State::kIdle;
  waker_->Cancel();
  done_ = nullptr;
}

void Transaction::Send() {
  // The ECU takes no request sooner than P3 min after its last byte; an
  // answer to an earlier request may still come meanwhile.
  const session::Exchange& before = session_.CurrentExchange();
  if (!before.Request().empty() && before.Received().empty() && before.Number() != waited_for_) {
    // A request of someone else's has just gone out and nothing of it is
    // back yet: its answer comes first.
    waited_for_ = before.Number();
    WaitFor(ByteTime() * static_cast<std::int64_t>(before.Request().size() + kObdFrameBytes) + times_.p2_max +
            kChunkEnd);
    return;
  }
  const auto last = tracker_.LastTraffic();
  const std::chrono::nanoseconds now = Now();
  if (last && *last + times_.p3_min > now) {
    WaitFor(*last + times_.p3_min - now);
    return;
  }
  if (session_.CyclicOn()) {
    Finish(Outcome::kNotSent, "the request list is being polled (\"SendC\"): switch polling off first");
    return;
  }
  const LinkState link = tracker_.State();
  if (!link.awake()) {
    Finish(Outcome::kNotAwake, link.text);
    return;
  }
  const kline::FrameHeader& header = link.protocol->header;
  const kline::FrameBuild built = kline::BuildFrame(header, result_.data);
  if (!built.bytes) {
    Finish(Outcome::kNotSent, "the request cannot be built: " + built.error);
    return;
  }
  const std::vector<std::uint8_t>& bytes = *built.bytes;
  // SendHexCommand takes at most 255 characters of text, 85 bytes.
  if (bytes.size() > core::ByteString::kMaxLength / 3) {
    Finish(Outcome::kNotSent, "the request is longer than a request line takes");
    return;
  }
  request_frame_ = kline::ParseFrame(bytes).frame;
  if (header.form == kline::HeaderForm::kPhysical) target_ = header.target;
  result_.request = bytes;
  session_.LineTrace().Step("diagnostic request: " + RequestName(result_.data.front()));
  try {
    if (session_.SendRequest(core::HexText(bytes.data(), bytes.size()), false) == core::SendOutcome::kNotConverted) {
      Finish(Outcome::kNotSent, "the request could not be sent");
      return;
    }
  } catch (const std::exception& e) {
    Finish(Outcome::kNotSent, e.what());
    return;
  }
  exchange_ = session_.CurrentExchange().Number();
  state_ = State::kGathering;
  sent_at_ = Now();
  const std::chrono::nanoseconds on_line = ByteTime() * static_cast<std::int64_t>(bytes.size());
  if (!session_.link().Abilities().echoes) tracker_.NoteSent(sent_at_ + on_line);
  std::chrono::nanoseconds first = on_line + QuietWait();
  if (session_.link().Abilities().whole_frames) first += times_.adapter;
  WaitFor(first);
}

void Transaction::ExchangeGrew(const session::Exchange& exchange) {
  if (state_ != State::kGathering) return;
  if (exchange.Number() != exchange_) {
    Finish(Outcome::kInterrupted, "another request went out before the answer was in");
    return;
  }
  // The quiet is counted from the latest bytes.
  last_arrival_ = Now();
  WaitFor(QuietWait());
}

void Transaction::FrameReceived(const session::Exchange& exchange, const kline::Frame& frame) {
  if (state_ != State::kGathering || exchange.Number() != exchange_) return;
  Take(frame);
}

void Transaction::PortClosed() {
  if (state_ == State::kGathering || state_ == State::kDelayed) {
    Finish(Outcome::kInterrupted, "the port closed before the answer was in");
  }
}

void Transaction::Take(const kline::Frame& frame) {
  const std::uint8_t service = result_.data.front();
  const auto data = frame.data();
  if (frame.checksum_ok() && data.size() >= 3 && data[0] == decode::kNegativeReply && data[1] == service) {
    if (data[2] == decode::kResponsePending) {
      ++result_.pending;
      pending_open_ = true;
      if (Now() - sent_at_ > times_.pending_cap) {
        Finish(Outcome::kPendingTooLong,
               RequestName(service) + ": the ECU still answered responsePending after " + Seconds(times_.pending_cap));
        return;
      }
      RearmQuiet();
      return;
    }
    result_.negative.push_back(frame);
  } else if (Fits(frame)) {
    result_.answer.push_back(frame);
  } else {
    result_.misfits.push_back(frame);
    return;
  }
  // The answer has begun: P2 max again, from its last bytes.
  if (pending_open_) {
    pending_open_ = false;
    RearmQuiet();
  }
  // The one ECU asked has answered in the one frame it answers in.
  if (target_ && !AnswersInFrames(service) && frame.source == target_) WaitFor(std::chrono::nanoseconds(0));
}

bool Transaction::Fits(const kline::Frame& frame) const {
  if (!frame.checksum_ok()) return false;
  const auto asked = std::span<const std::uint8_t>(result_.data);
  const auto got = frame.data();
  if (got[0] != (asked[0] | kReplyBit)) return false;
  const std::size_t repeated = RepeatedParameters(asked[0]);
  for (std::size_t i = 1; i <= repeated && i < asked.size(); ++i) {
    if (i >= got.size() || got[i] != asked[i]) return false;
  }
  if (target_ && frame.source && *frame.source != *target_) return false;
  return true;
}

std::string Transaction::Misfit(const kline::Frame& frame) const {
  if (!frame.checksum_ok()) {
    return "a frame with a bad checksum (" + core::HexByte(frame.checksum) + ", expected " +
           core::HexByte(frame.expected_checksum) + ")";
  }
  if (request_frame_) {
    const decode::Decoded d = decode::DecodeReply(frame, *request_frame_);
    if (!d.warnings.empty()) return d.warnings.back();
    return d.summary;
  }
  return core::HexText(frame.bytes.data(), frame.bytes.size());
}

void Transaction::Decide() {
  if (session_.CurrentExchange().Number() != exchange_) {
    Finish(Outcome::kInterrupted, "another request went out before the answer was in");
    return;
  }
  // An adapter still at work on the request answers at its own pace (it
  // waits on the ECU, responsePending included): its answer is not over yet.
  if (session_.link().AwaitsReply()) {
    if (Now() - sent_at_ > times_.pending_cap) {
      Finish(Outcome::kNoAnswer,
             std::string(kNoAnswerText) + ": the adapter still waited for it after " + Seconds(times_.pending_cap));
      return;
    }
    WaitFor(kAdapterLook);
    return;
  }
  if (!result_.answer.empty()) {
    Finish(Outcome::kAnswered, {});
  } else if (!result_.negative.empty()) {
    const std::uint8_t code = *result_.NegativeCode();
    if (code == kBusyRepeatRequest && result_.asked < kBusyAttempts) {
      Repeat();
      return;
    }
    std::string text = RequestName(result_.data.front()) + ": " + decode::NegativeCodeName(code);
    if (result_.asked > 1) text += " (asked " + std::to_string(result_.asked) + " times)";
    Finish(Outcome::kNegative, std::move(text));
  } else if (!result_.misfits.empty()) {
    Finish(Outcome::kMisfit, "the reply does not fit the request: " + Misfit(result_.misfits.front()));
  } else if (result_.pending > 0) {
    Finish(Outcome::kNoAnswer,
           std::string(kNoAnswerText) + " within P2* (" + Seconds(times_.p2_star) + ") after responsePending");
  } else {
    Finish(Outcome::kNoAnswer, kNoAnswerText);
  }
}

void Transaction::Repeat() {
  ++result_.asked;
  result_.negative.clear();
  result_.misfits.clear();
  result_.pending = 0;
  pending_open_ = false;
  state_ = State::kDelayed;
  Send();
}

void Transaction::Finish(Outcome outcome, std::string error) {
  result_.outcome = outcome;
  result_.error = std::move(error);
  state_ = State::kFinishing;
  WaitFor(std::chrono::nanoseconds(0));
}

void Transaction::OnWake() {
  switch (state_) {
    case State::kIdle: return;
    case State::kDelayed: Send(); return;
    case State::kGathering: Decide(); return;
    case State::kFinishing: break;
  }
  state_ = State::kIdle;
  waker_->Cancel();
  Done done = std::move(done_);
  done_ = nullptr;
  TransactionResult result = std::move(result_);
  if (done) done(result);
}

}  // namespace diag
