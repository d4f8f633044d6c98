#include "headless/session_runner.h"

#include <algorithm>
#include <stdexcept>

#include "core/byte_string.h"
#include "core/hex_codec.h"
#include "decode/decoder.h"
#include "decode/service_names.h"
#include "serial/comm32.h"

namespace headless {
namespace {

using namespace std::chrono_literals;

// P2 max and a margin: the longest an ECU takes to begin its answer, and
// between the frames of an answer of several.
constexpr auto kAnswerGap = 55ms;
// An adapter that hands over whole replies answers through its own timing.
constexpr auto kAdapterAnswerWait = 1000ms;
// After responsePending the answer may take up to P2* max.
constexpr auto kPendingWait = 5000ms;
// A line that never goes quiet (noise, a stuck sender) ends an answer here.
constexpr auto kLongestAnswer = 30s;

session::SessionServices Services(core::PlatformServices& platform, EventLoop& loop, std::size_t trace_capacity) {
  session::SessionServices services;
  services.platform = &platform;
  services.cycle_waker = loop.Wakers();
  services.delay_waker = loop.Wakers();
  services.trace_capacity = trace_capacity;
  return services;
}

bool IsPending(const kline::Frame& f) {
  const auto data = f.data();
  return data.size() >= 3 && data[0] == decode::kNegativeReply && data[2] == decode::kResponsePending;
}

// Text a send would turn into no bytes at all.
bool NoRequestIn(std::string_view text) {
  const std::optional<core::ByteString> bytes = core::ConvertHexText(text);
  return !bytes || bytes->empty();
}

std::string ErrorText(const serial::ECommsError& error) {
  return error.detail().empty() ? std::string(error.what()) : std::string(error.what()) + ": " + error.detail();
}

}  // namespace

std::unique_ptr<session::Link> SessionRunner::MakeLink(const LinkFactory& make_link, core::PlatformServices& platform) {
  std::unique_ptr<session::Link> link = make_link ? make_link(loop_, platform) : nullptr;
  if (!link) throw std::invalid_argument("a session runner needs a link");
  link_ = link.get();
  return link;
}

SessionRunner::SessionRunner(const LinkFactory& make_link, EventLoop& loop, core::PlatformServices& platform,
                             RunnerSettings settings)
    : loop_(loop),
      settings_(std::move(settings)),
      session_(MakeLink(make_link, platform), *this, Services(platform, loop, settings_.trace_capacity)) {
  abilities_ = link_->Abilities();
  session_.AddObserver(*this);
}

SessionRunner::~SessionRunner() {
  session_.Shutdown();
  session_.RemoveObserver(*this);
}

std::string SessionRunner::RequestRowText(int index) const {
  if (index < 0 || index >= static_cast<int>(settings_.rows.size())) return {};
  return settings_.rows[static_cast<std::size_t>(index)].substr(0, core::ByteString::kMaxLength);
}

void SessionRunner::Activity() {
  ++activity_;
  last_activity_ = loop_.Now();
}

void SessionRunner::ChunkReceived(const session::ReceivedData& /*data*/, std::span<const std::string> log_lines) {
  Activity();
  if (on_log) {
    for (const std::string& line : log_lines) on_log(line);
  }
}

void SessionRunner::WakeupLogLine(const std::string& line) {
  if (on_log) on_log(line);
}

void SessionRunner::HungUp(int os_error) {
  lost_ = true;
  lost_reason_ = "port lost: " + serial::OpenFailureDetail(link_->Port().device, os_error);
}

void SessionRunner::RequestStop() { stop_ = true; }

core::Result<void> SessionRunner::Open() {
  try {
    session_.EnsurePortOpen();
  } catch (const serial::ECommsError& error) {
    return core::Error{ErrorText(error), error.os_error()};
  }
  lost_ = false;
  lost_reason_.clear();
  last_activity_ = loop_.Now();
  return core::Ok();
}

void SessionRunner::Close() { (void)session_.Close(); }

std::vector<kline::Frame> SessionRunner::GatherAnswer() {
  const auto first_wait = std::max<std::chrono::milliseconds>(
      std::chrono::milliseconds(settings_.interval_ms), abilities_.whole_frames ? kAdapterAnswerWait : kAnswerGap);
  const auto then_wait =
      std::max<std::chrono::milliseconds>(std::chrono::milliseconds(settings_.interval_ms), kAnswerGap);
  last_activity_ = loop_.Now();
  const EventLoop::Clock::time_point give_up = last_activity_ + kLongestAnswer;
  for (;;) {
    const std::span<const kline::Frame> frames = session_.CurrentExchange().Frames();
    const auto wait = frames.empty() ? first_wait : IsPending(frames.back()) ? kPendingWait : then_wait;
    const std::uint64_t seen = activity_;
    // A stop lets the answer being gathered end as it would: its rows are
    // whole, and the ECU is not left answering into a closed port.
    const bool woken =
        loop_.RunUntil([&] { return lost_ || activity_ != seen; }, std::min(give_up, last_activity_ + wait));
    if (!woken || lost_) break;
  }
  const std::span<const kline::Frame> frames = session_.CurrentExchange().Frames();
  return {frames.begin(), frames.end()};
}

Answer SessionRunner::Finish(Answer answer) {
  answer.frames = GatherAnswer();
  answer.outcome = values::OutcomeOf(answer.frames);
  answer.ended = std::chrono::duration_cast<std::chrono::nanoseconds>(session_.Platform().Now().time_since_epoch());
  const std::span<const std::uint8_t> request = session_.CurrentExchange().Request();
  answer.request.assign(request.begin(), request.end());
  return answer;
}

Answer SessionRunner::AskRow(int row) {
  Answer answer;
  answer.row = row;
  if (stop_ || lost_) {
    answer.error = stop_ ? "stopped" : lost_reason_;
    return answer;
  }
  if (NoRequestIn(RequestRowText(row))) {
    answer.error = "not a hex request: " + RequestRowText(row);
    return answer;
  }
  selected_ = row;
  core::SendOutcome outcome = core::SendOutcome::kNotConverted;
  try {
    outcome = session_.SendRequestRow(row, settings_.checksum);
  } catch (const serial::ECommsError& error) {
    answer.error = ErrorText(error);
    return answer;
  }
  if (outcome == core::SendOutcome::kNotConverted) {
    answer.error = "not a hex request: " + RequestRowText(row);
    return answer;
  }
  answer.sent = true;
  return Finish(std::move(answer));
}

Answer SessionRunner::Ask(std::string_view text) {
  Answer answer;
  if (stop_ || lost_) {
    answer.error = stop_ ? "stopped" : lost_reason_;
    return answer;
  }
  if (NoRequestIn(text)) {
    answer.error = "not a hex request: " + std::string(text);
    return answer;
  }
  core::SendOutcome outcome = core::SendOutcome::kNotConverted;
  try {
    outcome = session_.SendRequest(text, settings_.checksum);
  } catch (const serial::ECommsError& error) {
    answer.error = ErrorText(error);
    return answer;
  }
  if (outcome == core::SendOutcome::kNotConverted) {
    answer.error = "not a hex request: " + std::string(text);
    return answer;
  }
  answer.sent = true;
  return Finish(std::move(answer));
}

WakeOutcome SessionRunner::Wake() {
  WakeOutcome out;
  if (settings_.wake.kind == WakePlan::Kind::kNone) {
    out.woken = true;
    return out;
  }
  last_wake_.reset();
  try {
    if (settings_.wake.kind == WakePlan::Kind::kFast) {
      session_.FastInit();
    } else {
      session_.FiveBaudInit();
    }
  } catch (const serial::ECommsError& error) {
    out.reason = ErrorText(error);
    return out;
  } catch (const std::exception& error) {
    out.reason = std::string("wake-up: ") + error.what();
    return out;
  }
  // The answer to the start request, or the ECU's inverted address after
  // the key bytes: the line quiet again before the first request.
  out.frames = GatherAnswer();
  if (last_wake_) out.key_bytes = last_wake_->key_bytes;
  if (lost_) {
    out.reason = lost_reason_;
    return out;
  }
  if (stop_) {
    out.reason = "stopped";
    return out;
  }
  if (settings_.wake.kind == WakePlan::Kind::kFiveBaud) {
    // An adapter without ATKW shows no key bytes but says which protocol woke.
    out.woken = out.key_bytes.has_value() || (last_wake_ && last_wake_->iso14230.has_value());
    if (!out.woken) out.reason = "no key bytes: no ECU answered address " + settings_.wake.address;
    return out;
  }
  switch (values::OutcomeOf(out.frames)) {
    case values::Outcome::kAnswered: out.woken = true; break;
    case values::Outcome::kRefused: {
      const decode::Decoded d = decode::Decode(out.frames.back());
      out.reason = "the start request was refused: " + (d.negative ? d.negative->name : d.summary);
      break;
    }
    case values::Outcome::kNoAnswer: out.reason = "no answer to the start request " + settings_.wake.start_request;
  }
  return out;
}

}  // namespace headless
