#include "sim/replay_script.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "sim/simulated_line.h"

namespace sim {
namespace {

using trace::TraceEvent;
using trace::TraceKind;

struct Item {
  enum Kind { kWakeup, kBreak, kWrite, kRx } kind;
  std::int64_t start_us = 0;  // write: hand-over; rx: start bit (estimated)
  std::int64_t end_us = 0;    // write: last byte due; rx: stop bit
  std::vector<std::uint8_t> bytes;  // write: its bytes; rx: one byte
  bool echo = false;
  std::uint32_t value = 0;  // wakeup kind
};

std::vector<Item> Flatten(const std::vector<trace::LoadedEvent>& events) {
  std::vector<Item> items;
  std::int64_t byte_us = trace::ByteTimeUs(10400);
  bool continuing = false;
  for (const auto& loaded : events) {
    const TraceEvent& e = loaded.event;
    switch (e.kind) {
      case TraceKind::kOpen:
        if (e.value != 0) byte_us = trace::ByteTimeUs(e.value);
        break;
      case TraceKind::kWakeup:
        items.push_back({Item::kWakeup, e.time_us, e.time_us, {}, false, e.value});
        break;
      case TraceKind::kBreakSet:
      case TraceKind::kBreakClear:
        items.push_back({Item::kBreak, e.time_us, e.time_us, {}, false, e.kind == TraceKind::kBreakSet ? 1U : 0U});
        break;
      case TraceKind::kWrite:
        if (!continuing) items.push_back({Item::kWrite, e.time_us, e.end_us, {}, false, 0});
        items.back().bytes.insert(items.back().bytes.end(), e.bytes.begin(), e.bytes.begin() + e.count);
        items.back().end_us = e.end_us;
        continuing = e.Has(trace::trace_flag::kContinued);
        break;
      case TraceKind::kReceive:
        for (std::size_t b = 0; b < e.count; ++b) {
          const std::int64_t end = e.time_us + static_cast<std::int64_t>(b) * byte_us;
          items.push_back({Item::kRx, end - byte_us, end, {e.bytes[b]}, e.Has(trace::trace_flag::kEcho), 0});
        }
        break;
      default:
        break;
    }
  }
  return items;
}

double Ms(std::int64_t us) { return static_cast<double>(us) / 1000.0; }
// A recorded pause as it is replayed: never negative, at most a minute.
double Delay(double ms) { return std::clamp(ms, 0.0, kMaxReplayDelayMs); }

std::string Key(const std::uint8_t* bytes, std::size_t count) {
  return std::string(reinterpret_cast<const char*>(bytes), count);
}

std::size_t NextEcuByte(const std::vector<Item>& items, std::size_t from) {
  for (std::size_t i = from; i < items.size(); ++i) {
    if (items[i].kind == Item::kRx && !items[i].echo) return i;
    if (items[i].kind == Item::kWakeup) return items.size();
  }
  return items.size();
}

}  // namespace

ReplayScript ReplayScript::FromTrace(const std::vector<trace::LoadedEvent>& events) {
  ReplayScript script;
  const std::vector<Item> items = Flatten(events);
  std::vector<bool> handshake(items.size(), false);  // writes that belong to a 5-baud handshake

  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != Item::kWakeup) continue;
    if (items[i].value == static_cast<std::uint32_t>(trace::TraceWakeup::kFastInit)) {
      script.fast_init_ = true;
      continue;
    }
    // 5-baud: ten break edges (start bit, eight data bits, stop bit).
    std::vector<std::int64_t> edges;
    std::size_t j = i + 1;
    for (; j < items.size() && edges.size() < 10 && items[j].kind != Item::kWakeup; ++j) {
      if (items[j].kind == Item::kBreak && (!edges.empty() || items[j].value == 1)) edges.push_back(items[j].start_us);
    }
    if (edges.size() < 10 || script.five_baud_) continue;
    RecordedFiveBaud fb;
    fb.bit_ms = Ms(edges[9] - edges[0]) / 9;
    if (!(fb.bit_ms >= 1 && fb.bit_ms <= 10'000)) continue;  // no address byte a tester clocks out
    const std::int64_t address_end = edges[9] + (edges[9] - edges[0]) / 9;
    const std::size_t sync = NextEcuByte(items, j);
    if (sync >= items.size()) continue;
    const std::size_t kw1 = NextEcuByte(items, sync + 1);
    const std::size_t kw2 = kw1 < items.size() ? NextEcuByte(items, kw1 + 1) : items.size();
    if (kw2 >= items.size()) continue;
    fb.sync = items[sync].bytes[0];
    fb.kw1 = items[kw1].bytes[0];
    fb.kw2 = items[kw2].bytes[0];
    fb.w1_ms = Delay(Ms(items[sync].start_us - address_end));
    fb.w2_ms = Delay(Ms(items[kw1].start_us - items[sync].end_us));
    fb.w3_ms = Delay(Ms(items[kw2].start_us - items[kw1].end_us));
    for (std::size_t w = kw2 + 1; w < items.size() && items[w].kind != Item::kWakeup; ++w) {
      if (items[w].kind != Item::kWrite || items[w].bytes.size() != 1) continue;
      if (items[w].bytes[0] != static_cast<std::uint8_t>(fb.kw2 ^ 0xFF)) continue;
      handshake[w] = true;
      const std::size_t inv = NextEcuByte(items, w + 1);
      if (inv < items.size()) {
        fb.inverted_address = items[inv].bytes[0];
        fb.w4_ms = Delay(Ms(items[inv].start_us - items[w].end_us));
        // The tester's own inverted address after it is part of the handshake.
        for (std::size_t t = inv + 1; t < items.size() && items[t].kind != Item::kWakeup; ++t) {
          if (items[t].kind == Item::kWrite) {
            if (items[t].bytes.size() == 1 && items[t].bytes[0] == *fb.inverted_address) handshake[t] = true;
            break;
          }
        }
      }
      break;
    }
    script.five_baud_ = fb;
  }

  // Each request with its reply, and the silence on the line before it;
  // whether the ECU answered after such silences shows whether it slept.
  struct Asked {
    std::size_t item;
    double silence_ms;
    bool answered;
    bool awake;  // the ECU had answered since the last wake-up
  };
  std::vector<Asked> asked;
  std::int64_t line_busy_until = std::numeric_limits<std::int64_t>::min();
  bool awake = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (item.kind == Item::kWakeup) {
      awake = false;
      continue;
    }
    const double silence =
        line_busy_until == std::numeric_limits<std::int64_t>::min() ? 0.0 : Ms(item.start_us - line_busy_until);
    line_busy_until = std::max(line_busy_until, item.end_us);
    if (item.kind != Item::kWrite || handshake[i] || item.bytes.empty()) continue;
    RecordedReply reply;
    std::int64_t last_end = 0;
    for (std::size_t k = i + 1; k < items.size(); ++k) {
      if (items[k].kind != Item::kRx) break;
      if (items[k].echo) continue;
      if (reply.bytes.empty())
        reply.p2_ms = Ms(items[k].start_us - item.end_us);
      else
        reply.gap_ms.push_back(Delay(Ms(items[k].start_us - last_end)));
      reply.bytes.push_back(items[k].bytes[0]);
      last_end = items[k].end_us;
    }
    asked.push_back({i, silence, !reply.bytes.empty(), awake});
    if (reply.bytes.empty()) continue;
    awake = true;
    reply.p2_ms = Delay(reply.p2_ms);
    const std::string key = Key(item.bytes.data(), item.bytes.size());
    auto found = script.index_.find(key);
    if (found == script.index_.end()) {
      found = script.index_.emplace(key, script.requests_.size()).first;
      script.requests_.push_back({item.bytes, {}});
    }
    script.requests_[found->second].replies.push_back(std::move(reply));
  }
  for (const auto& [key, index] : script.index_) script.lengths_.push_back(key.size());
  std::sort(script.lengths_.begin(), script.lengths_.end(), std::greater<>());
  script.lengths_.erase(std::unique(script.lengths_.begin(), script.lengths_.end()), script.lengths_.end());

  // The ECU slept if, awake, it left unanswered a request it answered at
  // other times, after a longer silence than any it answered after.
  double answered_after = 0;
  double unanswered_after = std::numeric_limits<double>::infinity();
  for (const Asked& a : asked) {
    if (a.answered) {
      answered_after = std::max(answered_after, a.silence_ms);
    } else if (a.awake && script.index_.count(Key(items[a.item].bytes.data(), items[a.item].bytes.size())) != 0) {
      unanswered_after = std::min(unanswered_after, a.silence_ms);
    }
  }
  if (unanswered_after > answered_after && unanswered_after != std::numeric_limits<double>::infinity()) {
    script.sleep_after_ms_ = std::min((answered_after + unanswered_after) / 2, kMaxReplaySleepMs);
  }
  return script;
}

const RecordedRequest* ReplayScript::Find(const std::vector<std::uint8_t>& heard) const {
  // The longest recorded request that the heard bytes end with.
  const std::string_view all(reinterpret_cast<const char*>(heard.data()), heard.size());
  for (const std::size_t length : lengths_) {
    if (length > all.size()) continue;
    const auto found = index_.find(all.substr(all.size() - length));
    if (found != index_.end()) return &requests_[found->second];
  }
  return nullptr;
}

bool ReplayScript::Answers(const std::uint8_t* bytes, std::size_t count) const {
  if (five_baud_ && count == 1) {
    if (bytes[0] == static_cast<std::uint8_t>(five_baud_->kw2 ^ 0xFF)) return true;
    if (five_baud_->inverted_address && bytes[0] == *five_baud_->inverted_address) return true;
  }
  return Find(std::vector<std::uint8_t>(bytes, bytes + count)) != nullptr;
}

EcuProfile ReplayScript::Profile(const std::shared_ptr<const ReplayScript>& self) const {
  EcuProfile p;
  p.name = "replay";
  p.description = "answers as the ECU of a recorded line trace did";
  p.fast_init = true;
  p.wake_low = {10, 100};
  p.wake_high = {1, 1000};
  p.wake_total = {0, 2000};
  p.five_baud = five_baud_.has_value();
  if (five_baud_) {
    const RecordedFiveBaud& fb = *five_baud_;
    p.bit_time_ms = fb.bit_ms;
    p.kw1 = fb.kw1;
    p.kw2 = fb.kw2;
    p.w1_ms = fb.w1_ms;
    p.w2_ms = fb.w2_ms;
    p.w3_ms = fb.w3_ms;
    p.w4_ms = fb.w4_ms;
    p.inverted_kw2 = {0, 1000};
    if (fb.inverted_address) p.five_baud_address = static_cast<std::uint8_t>(*fb.inverted_address ^ 0xFF);
  }
  // The ECU takes a request as complete after this pause; it must not be
  // longer than the quickest recorded answer.
  double quickest = 30;
  for (const auto& r : requests_) {
    for (const auto& reply : r.replies) quickest = std::min(quickest, reply.p2_ms);
  }
  p.p2_ms = std::clamp(quickest - 1, 2.0, 30.0);
  p.p3_max_ms = sleep_after_ms_.value_or(kStaysAwake);
  p.replay = self;
  return p;
}

std::string ReplayWriteNote(const ReplayScript& script, SimulatedLine& line, const std::uint8_t* data,
                            std::size_t count) {
  if (line.EcuState() == SimulatedEcu::State::kAsleep) {
    if (!script.SleepAfterMs()) return "the replayed ECU is asleep: it has not been woken";
    char text[160];
    std::snprintf(text, sizeof text,
                  "the replayed ECU is asleep: not woken, or silent for more than %.0f ms, after which the recorded "
                  "one slept",
                  *script.SleepAfterMs());
    return text;
  }
  return script.Answers(data, count) ? std::string() : std::string(kNoRecordedAnswer);
}

}  // namespace sim
