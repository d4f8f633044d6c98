#include "sim/simulated_ecu.h"

#include <algorithm>
#include <cmath>

#include "kline/frame_builder.h"
#include "kline/frame_parser.h"
#include "sim/engine_model.h"
#include "sim/replay_script.h"

namespace sim {

Duration ByteTimeAt(std::uint32_t baud) { return Ms(10000.0 / std::max<std::uint32_t>(1, baud)); }

std::optional<FiveBaudDecode> DecodeFiveBaud(const std::vector<double>& edge_ms, double expected_ms,
                                             double tolerance) {
  // A byte at 5 baud: start bit, 8 data bits, stop bit; every edge sits on one
  // of the boundaries 1..9 and the line is high after the last one. Like a
  // software decoder that resynchronises on every edge, each interval between
  // edges is measured on its own, so an uneven bit does not shift the rest.
  if (edge_ms.empty() || edge_ms.size() % 2 == 0 || expected_ms <= 0) return std::nullopt;
  constexpr double kSlack = 0.3;  // of a bit, for each interval
  const double lo = expected_ms * (1 - tolerance);
  const double hi = expected_ms * (1 + tolerance);

  std::vector<double> intervals;
  double prev = 0;
  for (double e : edge_ms) {
    intervals.push_back(e - prev);
    prev = e;
  }
  // Bits per interval at bit time `bit`, and the worst misfit; nullopt when an
  // interval is no whole number of bits or they add up to more than 9.
  const auto fit = [&](double bit, std::vector<int>& bits) -> std::optional<double> {
    bits.clear();
    int total = 0;
    double worst = 0;
    for (double d : intervals) {
      const double x = d / bit;
      const auto n = static_cast<int>(std::lround(x));
      const double err = std::fabs(x - n);
      if (n < 1 || err > kSlack) return std::nullopt;
      total += n;
      worst = std::max(worst, err);
      bits.push_back(n);
    }
    if (total > 9) return std::nullopt;
    return worst;
  };

  std::optional<FiveBaudDecode> best;
  double best_err = 0;
  std::vector<int> best_bits;
  std::vector<int> bits;
  for (double d : intervals) {
    for (int n = 1; n <= 9; ++n) {
      const double guess = d / n;
      if (guess < lo || guess > hi || !fit(guess, bits)) continue;
      // The bit time that spreads the whole pattern evenly over its bits.
      int total = 0;
      for (int b : bits) total += b;
      const double bit = edge_ms.back() / total;
      std::vector<int> again;
      const auto err = fit(bit, again);
      if (bit < lo || bit > hi || !err || again != bits) continue;
      const bool better = !best || *err < best_err - 1e-9 ||
                          (*err < best_err + 1e-9 && std::fabs(bit - expected_ms) < std::fabs(best->bit_ms - expected_ms));
      if (better) {
        best = FiveBaudDecode{bit, 0, total};
        best_err = *err;
        best_bits = bits;
      }
    }
  }
  if (!best) return std::nullopt;
  // Bit i occupies the slot between boundaries i+1 and i+2; the start bit is
  // low and every edge flips the level.
  std::uint8_t value = 0;
  bool high = false;
  int slot = 0;
  for (int n : best_bits) {
    for (int k = 0; k < n; ++k, ++slot) {
      if (slot >= 1 && high) value = static_cast<std::uint8_t>(value | (1U << (slot - 1)));
    }
    high = !high;
  }
  for (; slot <= 8; ++slot) value = static_cast<std::uint8_t>(value | (1U << (slot - 1)));  // high to the stop bit
  best->value = value;
  return best;
}

SimulatedEcu::SimulatedEcu(EcuProfile profile, Time ignition, Sender send)
    : profile_(std::move(profile)),
      ignition_(ignition),
      send_(std::move(send)),
      memory_(profile_.codes),
      last_activity_(ignition - std::chrono::hours(1)),
      last_ecu_end_(last_activity_) {
  if (profile_.replay && profile_.replay->FiveBaud()) sync_byte = profile_.replay->FiveBaud()->sync;
}

Duration SimulatedEcu::ByteTime() const { return ByteTimeAt(profile_.baud_rate); }

void SimulatedEcu::Sleep() {
  state_ = State::kAsleep;
  edges_.clear();
  fast_candidate_ = false;
  five_deadline_.reset();
  fast_deadline_.reset();
  group_.clear();
}

void SimulatedEcu::Reset() {
  Sleep();
  line_high_ = true;
}

void SimulatedEcu::StartPattern(Time t) {
  Sleep();
  state_ = State::kWakePattern;
  fall_ = t;
}

void SimulatedEcu::OnEdge(Time t, bool high) {
  if (high == line_high_) return;
  line_high_ = high;
  if (!high) {
    if (state_ == State::kWakePattern) {
      // A second low: this is no fast init; the 5-baud decode waits for the
      // line to come back up.
      edges_.push_back(t - fall_);
      fast_candidate_ = false;
      fast_deadline_.reset();
      five_deadline_.reset();
    } else if ((profile_.five_baud || profile_.fast_init) &&
               ToMs(t - last_activity_) >= profile_.idle_ms) {
      StartPattern(t);
    }
    // A low without the idle before it is no wake-up: the ECU keeps its state.
  } else if (state_ == State::kWakePattern) {
    edges_.push_back(t - fall_);
    if (edges_.size() == 1) {
      first_rise_ = t;
      fast_candidate_ = profile_.fast_init && profile_.wake_low.Holds(ToMs(t - fall_));
    }
    UpdatePatternDeadlines();
  }
  last_activity_ = std::max(last_activity_, t);
}

void SimulatedEcu::UpdatePatternDeadlines() {
  fast_deadline_.reset();
  five_deadline_.reset();
  if (fast_candidate_) {
    // A start bit that begins at the windows' last moment is heard only once
    // its byte is complete.
    fast_deadline_ =
        std::min(first_rise_ + Ms(profile_.wake_high.max_ms), fall_ + Ms(profile_.wake_total.max_ms)) + ByteTime();
  }
  if (profile_.five_baud && line_high_) {
    std::vector<double> ms;
    for (auto e : edges_) ms.push_back(ToMs(e));
    if (const auto d = DecodeFiveBaud(ms, profile_.bit_time_ms, profile_.bit_tolerance)) {
      // The byte is complete once its stop bit has ended.
      Time when = fall_ + Ms(10 * d->bit_ms);
      when = std::max(when, fall_ + edges_.back());
      five_deadline_ = when;
    } else {
      // The edges so far spell nothing yet (a start bit a little long, say):
      // decide when the slowest byte it accepts would be over.
      five_deadline_ = fall_ + Ms(10 * profile_.bit_time_ms * (1 + profile_.bit_tolerance));
    }
  }
  if (!fast_deadline_ && !five_deadline_) Sleep();
}

std::optional<Time> SimulatedEcu::Deadline() const {
  switch (state_) {
    case State::kWakePattern:
      if (five_deadline_ && fast_deadline_) return std::min(*five_deadline_, *fast_deadline_);
      if (five_deadline_) return five_deadline_;
      return fast_deadline_;
    case State::kKeyBytes:
      return kw2_end_ + Ms(profile_.inverted_kw2.max_ms) + ByteTime();
    case State::kAwaitStartComm:
      if (group_.empty()) return std::nullopt;
      return group_end_ + Ms(std::max(2.0, profile_.p2_ms));
    case State::kSession:
      // P3 max without traffic sends the ECU to sleep.
      if (group_.empty()) {
        if (profile_.p3_max_ms == kStaysAwake) return std::nullopt;
        return last_activity_ + Ms(profile_.p3_max_ms);
      }
      return group_end_ + Ms(std::max(2.0, profile_.p2_ms));
    case State::kAsleep:
      break;
  }
  return std::nullopt;
}

void SimulatedEcu::OnDeadline(Time t) {
  switch (state_) {
    case State::kWakePattern:
      if (five_deadline_ && t >= *five_deadline_) {
        FinishFiveBaud();
      } else if (fast_deadline_ && t >= *fast_deadline_) {
        fast_candidate_ = false;
        fast_deadline_.reset();
        if (!five_deadline_) Sleep();
      }
      return;
    case State::kKeyBytes:
      Sleep();  // no inverted KW2 in time
      return;
    case State::kAwaitStartComm:
      FinishGroup();
      return;
    case State::kSession:
      if (group_.empty()) {
        Sleep();
      } else {
        FinishGroup();
      }
      return;
    case State::kAsleep:
      return;
  }
}

void SimulatedEcu::FinishFiveBaud() {
  std::vector<double> ms;
  for (auto e : edges_) ms.push_back(ToMs(e));
  const auto d = DecodeFiveBaud(ms, profile_.bit_time_ms, profile_.bit_tolerance);
  if (!d || d->value != profile_.five_baud_address) {
    Sleep();
    return;
  }
  const Time reference = fall_ + Ms(10 * d->bit_ms);  // W1 runs from the end of the stop bit
  const Duration bt = ByteTime();
  const Time sync = reference + Ms(profile_.w1_ms);
  const Time k1 = sync + bt + Ms(profile_.w2_ms);
  const Time k2 = k1 + bt + Ms(profile_.w3_ms);
  Sleep();
  state_ = State::kKeyBytes;
  kw2_end_ = k2 + bt;
  last_ecu_end_ = kw2_end_;
  last_activity_ = std::max(last_activity_, kw2_end_);
  if (!silent) send_({{sync, sync_byte}, {k1, profile_.kw1}, {k2, profile_.kw2}});
}

void SimulatedEcu::OnByte(Time start, Time end, std::uint8_t value) {
  if (state_ == State::kSession && ToMs(start - last_activity_) > profile_.p3_max_ms) Sleep();
  switch (state_) {
    case State::kAsleep:
      break;
    case State::kWakePattern:
      if (fast_candidate_ && edges_.size() == 1 && profile_.wake_high.Holds(ToMs(start - first_rise_)) &&
          profile_.wake_total.Holds(ToMs(start - fall_))) {
        Sleep();
        state_ = State::kAwaitStartComm;
        group_ok_ = true;
        group_.push_back(value);
        group_end_ = end;
      } else {
        Sleep();
      }
      break;
    case State::kKeyBytes:
      if (value == (profile_.kw2 ^ 0xFF) && profile_.inverted_kw2.Holds(ToMs(start - kw2_end_))) {
        state_ = State::kSession;
        group_.clear();
        const Time inverted = end + Ms(profile_.w4_ms);
        last_ecu_end_ = inverted + ByteTime();
        last_activity_ = std::max(last_activity_, last_ecu_end_);
        if (!silent) send_({{inverted, static_cast<std::uint8_t>(profile_.five_baud_address ^ 0xFF)}});
        return;
      }
      break;  // anything else is ignored; the deadline ends the wait
    case State::kAwaitStartComm:
    case State::kSession: {
      constexpr std::size_t kMaxRequest = 260;
      if (group_.empty()) {
        group_ok_ = !(profile_.p3_min_ms > 0 && ToMs(start - last_ecu_end_) < profile_.p3_min_ms);
      } else if (ToMs(start - group_end_) > profile_.p4_max_ms) {
        group_ok_ = false;
      }
      if (group_.size() < kMaxRequest) {
        group_.push_back(value);
      } else {
        group_ok_ = false;  // no request is this long: noise
      }
      group_end_ = end;
      break;
    }
  }
  last_activity_ = std::max(last_activity_, end);
}

std::optional<SimulatedEcu::Frame> SimulatedEcu::FindFrame() const {
  // Leading bytes that start no frame (the tester's own inverted address,
  // noise) are passed over, and so are frames for another ECU.
  const auto found = kline::FindFrame(group_, [this](const kline::Frame& f) {
    switch (f.form) {
      case kline::HeaderForm::kIso9141: return f.first_byte == 0x68 && f.target == 0x6A;
      case kline::HeaderForm::kPhysical:
      case kline::HeaderForm::kFunctional:
        return profile_.kwp_headers && (f.target == profile_.kwp_address || f.target == 0x33);
      case kline::HeaderForm::kNoAddress: break;
    }
    return false;
  });
  if (!found) return std::nullopt;
  const auto data = found->frame.data();
  return Frame{found->frame.form != kline::HeaderForm::kIso9141, std::vector<std::uint8_t>(data.begin(), data.end())};
}

Reply SimulatedEcu::Answer(const Frame& f) {
  if (auto reply = AnswerDiagnostics(f.data, f.kwp_format, profile_, memory_)) return *reply;
  const auto one = [this](std::vector<std::uint8_t> data) { return Reply{{std::move(data), profile_.p2_ms}}; };
  const std::uint8_t sid = f.data[0];
  switch (sid) {
    case 0x81:
      if (!profile_.fast_init) break;
      return one({0xC1, profile_.fast_kw1, profile_.fast_kw2});
    case 0x82: return one({0xC2});
    case 0x10:
      if (f.data.size() != 2) return one({0x7F, 0x10, 0x12});
      return one({0x50, f.data[1]});
    case 0x3E: return one({0x7E});
    case 0x01: {
      // An OBD ECU stays silent on a PID it does not support.
      if (f.data.size() != 2) return {};
      const auto seconds = ToMs(group_end_ - ignition_) / 1000;
      auto data = Mode01Data(f.data[1], seconds, memory_.MonitorStatus());
      if (!data) return {};
      std::vector<std::uint8_t> reply{0x41, f.data[1]};
      reply.insert(reply.end(), data->begin(), data->end());
      return one(reply);
    }
    default:
      break;
  }
  return one({0x7F, sid, 0x11});
}

void SimulatedEcu::ReplayGroup() {
  const bool starting = state_ == State::kAwaitStartComm;
  const Time request_end = group_end_;
  const std::vector<std::uint8_t> heard = group_;
  group_.clear();
  const RecordedRequest* recorded = profile_.replay->Find(heard);
  if (recorded == nullptr || recorded->replies.empty()) {
    // Never asked of the recorded ECU: no answer, as a real ECU gives none.
    if (starting) Sleep();
    return;
  }
  state_ = State::kSession;
  const RecordedReply& reply = recorded->replies[replay_turns_[recorded]++ % recorded->replies.size()];
  if (silent || reply.bytes.empty()) return;
  const Duration bt = ByteTime();
  std::vector<TimedByte> frame;
  Time t = request_end + Ms(reply.p2_ms);
  for (std::size_t i = 0; i < reply.bytes.size(); ++i) {
    if (i > 0) t += bt + Ms(i - 1 < reply.gap_ms.size() ? reply.gap_ms[i - 1] : 0.0);
    frame.push_back({t, reply.bytes[i]});
  }
  last_ecu_end_ = frame.back().start + bt;
  last_activity_ = std::max(last_activity_, last_ecu_end_);
  send_(frame);
}

void SimulatedEcu::FinishGroup() {
  if (profile_.replay) {
    ReplayGroup();
    return;
  }
  const bool starting = state_ == State::kAwaitStartComm;
  const auto frame = group_ok_ ? FindFrame() : std::nullopt;
  const Time request_end = group_end_;
  group_.clear();
  if (!frame || frame->data.empty() || (starting && frame->data[0] != 0x81)) {
    if (starting) Sleep();
    return;
  }
  state_ = State::kSession;
  // Format-byte requests, physical or functional, are answered physically;
  // a reply too long for the format byte gets a length byte.
  const kline::FrameHeader header =
      frame->kwp_format ? kline::FrameHeader{kline::HeaderForm::kPhysical, 0, 0xF1, profile_.kwp_address}
                        : kline::Iso9141Reply(profile_.obd_address);
  Time end = request_end;
  for (const ReplyFrame& reply : Answer(*frame)) {
    const kline::FrameBuild bytes = kline::BuildFrame(header, reply.data);
    if (bytes.bytes) end = SendFrame(end + Ms(std::max(2.0, reply.pause_ms)), *bytes.bytes, profile_.p1_ms);
  }
  if (frame->data[0] == 0x82) Sleep();
}

Time SimulatedEcu::SendFrame(Time first_start, const std::vector<std::uint8_t>& bytes, double gap_ms) {
  if (silent || bytes.empty()) return first_start;
  const Duration bt = ByteTime();
  std::vector<TimedByte> frame;
  Time t = first_start;
  for (std::uint8_t b : bytes) {
    frame.push_back({t, b});
    t += bt + Ms(gap_ms);
  }
  last_ecu_end_ = frame.back().start + bt;
  last_activity_ = std::max(last_activity_, last_ecu_end_);
  send_(frame);
  return last_ecu_end_;
}

}  // namespace sim
