#include "diag/wakeup_tracker.h"

#include <algorithm>
#include <cstdio>

#include "core/hex_codec.h"
#include "decode/service_names.h"

namespace diag {
namespace {

constexpr std::uint8_t kStartCommunicationReply = 0xC1;
constexpr std::uint8_t kStartCommunication = 0x81;
// The start request's answer comes P2 after it; its bytes and the
// request's own take a few milliseconds more at 10400 baud.
constexpr std::chrono::milliseconds kStartBytes{40};

std::vector<std::uint8_t> BytesOf(const std::string& text) {
  const auto bytes = core::ConvertHexText(text);
  if (!bytes) return {};
  return {bytes->data(), bytes->data() + bytes->size()};
}

std::string Seconds(std::chrono::nanoseconds d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(d.count()) / 1e9);
  return text;
}

}  // namespace

WakeupTracker::WakeupTracker(session::Session& session, const session::SessionOwner& owner, ReplyTimes times)
    : session_(session), owner_(owner), times_(times) {
  session_.AddObserver(*this);
}

WakeupTracker::~WakeupTracker() { session_.RemoveObserver(*this); }

std::chrono::nanoseconds WakeupTracker::Now() const { return std::chrono::duration_cast<std::chrono::nanoseconds>(session_.Platform().Now().time_since_epoch()); }

void WakeupTracker::Forget() {
  woken_ = false;
  protocol_.reset();
  refusal_.clear();
  start_exchange_.reset();
  start_request_.clear();
}

LinkState WakeupTracker::State() const {
  LinkState s;
  if (!session_.IsOpen()) {
    s.readiness = Readiness::kPortClosed;
    s.text = "the port is closed";
    return s;
  }
  if (!woken_) {
    s.readiness = Readiness::kNotWoken;
    s.text = "the ECU has not been woken since the port opened";
    return s;
  }
  const std::chrono::nanoseconds now = Now();
  if (!protocol_) {
    std::chrono::nanoseconds patience = times_.p2_max + kStartBytes;
    if (session_.link().Abilities().whole_frames) patience += times_.adapter;
    if (start_exchange_ && now - woke_at_ <= patience) {
      s.readiness = Readiness::kWaking;
      s.text = "waiting for the ECU's answer to the start request";
      return s;
    }
    s.readiness = Readiness::kNoAnswer;
    s.text = refusal_.empty() ? "the last wake-up got no answer from the ECU" : refusal_;
    return s;
  }
  const std::chrono::nanoseconds quiet = now - std::max(last_traffic_.value_or(woke_at_), woke_at_);
  if (quiet > times_.p3_max) {
    s.readiness = Readiness::kAsleep;
    s.text = "the link fell asleep: nothing on the line for " + Seconds(quiet) + ", longer than P3 max (" +
             Seconds(times_.p3_max) + ")";
    return s;
  }
  s.readiness = Readiness::kAwake;
  s.protocol = protocol_;
  return s;
}

void WakeupTracker::NoteSent(std::chrono::nanoseconds when) {
  if (!last_traffic_ || when > *last_traffic_) last_traffic_ = when;
}

void WakeupTracker::ExchangeGrew(const session::Exchange& /*exchange*/) { last_traffic_ = Now(); }

void WakeupTracker::FrameReceived(const session::Exchange& exchange, const kline::Frame& frame) {
  if (start_exchange_ && exchange.Number() == *start_exchange_) TakeStartReply(frame);
}

void WakeupTracker::TakeStartReply(const kline::Frame& frame) {
  if (!frame.checksum_ok()) return;
  const auto data = frame.data();
  if (data[0] == kStartCommunicationReply && data.size() >= 3) {
    protocol_ = AfterFastInit(data[1], data[2], start_request_, frame.source);
  } else if (data[0] == decode::kNegativeReply && data.size() >= 3 && data[1] == kStartCommunication) {
    refusal_ = "the ECU refused the start request: startCommunication: " + decode::NegativeCodeName(data[2]);
  } else {
    return;
  }
  start_exchange_.reset();
  Changed();
}

void WakeupTracker::HungUp(int /*os_error*/) {
  Forget();
  Changed();
}

void WakeupTracker::PortOpened() {
  Forget();
  Changed();
}

void WakeupTracker::PortClosed() {
  Forget();
  Changed();
}

void WakeupTracker::WakeupDone(const session::WakeResult& result) {
  Forget();
  woken_ = true;
  woke_at_ = Now();
  const bool fast = result.kind == trace::TraceWakeup::kFastInit;
  if (result.key_bytes) {
    const auto [kw1, kw2] = *result.key_bytes;
    if (fast) {
      protocol_ = AfterFastInit(kw1, kw2, BytesOf(owner_.StartRequestText()), std::nullopt);
    } else {
      const std::vector<std::uint8_t> address = BytesOf(owner_.InitAddressText());
      protocol_ = AfterFiveBaud(kw1, kw2, address.size() == 1 ? address[0] : kFunctionalAddress);
    }
  } else if (!fast && result.iso14230) {
    // An adapter woke the ECU and knows its protocol, not its key bytes.
    const std::vector<std::uint8_t> address = BytesOf(owner_.InitAddressText());
    protocol_ = AfterAdapterFiveBaud(*result.iso14230 ? Protocol::kIso14230 : Protocol::kIso9141,
                                     address.size() == 1 ? address[0] : kFunctionalAddress);
  } else if (fast) {
    // The pattern and the start request are out; its answer is yet to come,
    // in the exchange the start request began.
    const session::Exchange& exchange = session_.CurrentExchange();
    start_exchange_ = exchange.Number();
    const auto sent = exchange.Request();
    start_request_.assign(sent.begin(), sent.end());
    if (start_request_.empty()) start_request_ = BytesOf(owner_.StartRequestText());
    for (const kline::Frame& frame : exchange.Frames()) {
      if (start_exchange_) TakeStartReply(frame);
    }
  }
  Changed();
}

}  // namespace diag
