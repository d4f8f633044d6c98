#include "sim/replay_script.h"

#include <algorithm>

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
    const std::int64_t address_end = edges[9] + (edges[9] - edges[0]) / 9;
    const std::size_t sync = NextEcuByte(items, j);
    if (sync >= items.size()) continue;
    const std::size_t kw1 = NextEcuByte(items, sync + 1);
    const std::size_t kw2 = kw1 < items.size() ? NextEcuByte(items, kw1 + 1) : items.size();
    if (kw2 >= items.size()) continue;
    fb.sync = items[sync].bytes[0];
    fb.kw1 = items[kw1].bytes[0];
    fb.kw2 = items[kw2].bytes[0];
    fb.w1_ms = Ms(items[sync].start_us - address_end);
    fb.w2_ms = Ms(items[kw1].start_us - items[sync].end_us);
    fb.w3_ms = Ms(items[kw2].start_us - items[kw1].end_us);
    for (std::size_t w = kw2 + 1; w < items.size() && items[w].kind != Item::kWakeup; ++w) {
      if (items[w].kind != Item::kWrite || items[w].bytes.size() != 1) continue;
      if (items[w].bytes[0] != static_cast<std::uint8_t>(fb.kw2 ^ 0xFF)) continue;
      handshake[w] = true;
      const std::size_t inv = NextEcuByte(items, w + 1);
      if (inv < items.size()) {
        fb.inverted_address = items[inv].bytes[0];
        fb.w4_ms = Ms(items[inv].start_us - items[w].end_us);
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

  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != Item::kWrite || handshake[i] || items[i].bytes.empty()) continue;
    RecordedReply reply;
    std::int64_t last_end = 0;
    for (std::size_t k = i + 1; k < items.size(); ++k) {
      if (items[k].kind != Item::kRx) break;
      if (items[k].echo) continue;
      if (reply.bytes.empty()) reply.p2_ms = Ms(items[k].start_us - items[i].end_us);
      else reply.gap_ms.push_back(std::max(0.0, Ms(items[k].start_us - last_end)));
      reply.bytes.push_back(items[k].bytes[0]);
      last_end = items[k].end_us;
    }
    if (reply.bytes.empty()) continue;
    reply.p2_ms = std::max(0.0, reply.p2_ms);
    auto found = std::find_if(script.requests_.begin(), script.requests_.end(),
                              [&](const RecordedRequest& r) { return r.request == items[i].bytes; });
    if (found == script.requests_.end()) {
      script.requests_.push_back({items[i].bytes, {}});
      found = script.requests_.end() - 1;
    }
    found->replies.push_back(std::move(reply));
  }
  return script;
}

const RecordedRequest* ReplayScript::Find(const std::vector<std::uint8_t>& heard) const {
  const RecordedRequest* best = nullptr;
  for (const auto& r : requests_) {
    if (r.request.size() > heard.size()) continue;
    if (!std::equal(r.request.begin(), r.request.end(), heard.end() - static_cast<long>(r.request.size()))) continue;
    if (best == nullptr || r.request.size() > best->request.size()) best = &r;
  }
  return best;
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
    p.w1_ms = std::max(0.0, fb.w1_ms);
    p.w2_ms = std::max(0.0, fb.w2_ms);
    p.w3_ms = std::max(0.0, fb.w3_ms);
    p.w4_ms = std::max(0.0, fb.w4_ms);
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
  p.replay = self;
  return p;
}

}  // namespace sim
