#include "decode/trace_decode.h"

#include <optional>
#include <vector>

#include "core/hex_codec.h"
#include "decode/decoder.h"
#include "kline/frame_parser.h"
#include "kline/frame_splitter.h"

namespace decode {
namespace {

using trace::TraceEvent;
using trace::TraceKind;

bool IsReply(const TraceEvent& e) { return e.kind == TraceKind::kReceive && !e.Has(trace::trace_flag::kEcho); }

// Events that end a stretch of replies: the tester speaks, the line starts
// or stops.
bool EndsReplies(const TraceEvent& e) {
  switch (e.kind) {
    case TraceKind::kWrite:
    case TraceKind::kOpen:
    case TraceKind::kClose:
    case TraceKind::kBreakSet:
    case TraceKind::kWakeup:
    case TraceKind::kHangup: return true;
    default: return false;
  }
}

void Join(std::string& into, const std::string& part) {
  if (part.empty()) return;
  if (!into.empty()) into += "; ";
  into += part;
}

std::string Summary(const Decoded& d) {
  std::string text = d.summary;
  for (const std::string& w : d.warnings) text += " [" + w + "]";
  return text;
}

}  // namespace

void TraceDecoder::SetTrace(const trace::LineTraceRecorder& trace) {
  trace_ = &trace;
  notes_.clear();
}

std::string TraceDecoder::WriteNote(std::uint64_t index) const {
  const std::uint64_t first = trace_->FirstIndex();
  // The first event of a write carries its decode; those that continue it
  // carry none.
  if (index > first) {
    const TraceEvent& before = trace_->At(index - 1);
    if (before.kind == TraceKind::kWrite && before.Has(trace::trace_flag::kContinued)) return {};
  }
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t i = index; i < trace_->TotalRecorded() && i < index + kReach; ++i) {
    const TraceEvent& e = trace_->At(i);
    if (e.kind != TraceKind::kWrite) break;
    bytes.insert(bytes.end(), e.bytes.begin(), e.bytes.begin() + e.count);
    if (!e.Has(trace::trace_flag::kContinued)) break;
  }
  if (bytes.empty()) return {};
  const kline::FrameParse p = kline::ParseFrame(bytes);
  // Bytes of a wake-up's handshake (one inverted byte) are no request.
  if (!p.frame) return bytes.size() < 3 ? std::string() : "not a frame: " + p.error;
  return Summary(Decode(*p.frame));
}

void TraceDecoder::WorkOutReceived(std::uint64_t index) {
  const std::uint64_t first = trace_->FirstIndex();
  const std::uint64_t total = trace_->TotalRecorded();
  // The stretch of replies around `index`, and the request before it.
  std::uint64_t from = index;
  while (from > first && index - from < kReach && !EndsReplies(trace_->At(from - 1))) --from;
  std::uint64_t to = index + 1;
  while (to < total && to - index < kReach && !EndsReplies(trace_->At(to))) ++to;
  std::optional<kline::Frame> request;
  for (std::uint64_t i = from; i > first && from - i < kReach;) {
    --i;
    const TraceEvent& e = trace_->At(i);
    if (e.kind != TraceKind::kWrite) {
      if (e.kind == TraceKind::kOpen || e.kind == TraceKind::kWakeup) break;
      continue;
    }
    // The write's first event: the one whose predecessor does not continue.
    std::uint64_t start = i;
    while (start > first && trace_->At(start - 1).kind == TraceKind::kWrite &&
           trace_->At(start - 1).Has(trace::trace_flag::kContinued)) {
      --start;
    }
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t j = start; j <= i; ++j) {
      const TraceEvent& w = trace_->At(j);
      bytes.insert(bytes.end(), w.bytes.begin(), w.bytes.begin() + w.count);
    }
    kline::FrameParse p = kline::ParseFrame(bytes);
    if (p.frame) request = std::move(p.frame);
    break;
  }

  const std::int64_t byte_us = trace::ByteTimeUs(trace_->Rate() == 0 ? 10400 : trace_->Rate());
  kline::FrameSplitter splitter;
  std::vector<std::pair<std::uint64_t, kline::Stamp>> last_byte;  // event, its last byte's time
  std::unordered_map<std::uint64_t, std::string> found;
  const auto attribute = [&](const std::vector<kline::SplitPiece>& pieces) {
    for (const kline::SplitPiece& piece : pieces) {
      std::string note;
      std::optional<kline::Stamp> end;
      if (const auto* f = std::get_if<kline::Frame>(&piece)) {
        note = Summary(request ? DecodeReply(*f, *request) : Decode(*f));
        end = f->last_time;
      } else if (const auto* l = std::get_if<kline::Leftover>(&piece)) {
        note = "not a frame: " + l->reason + " (" + core::SpacedHex(l->bytes) + ")";
        end = l->last_time;
      } else {
        continue;
      }
      if (!end) continue;
      // The event that holds the last byte: the first whose last byte is
      // not earlier.
      for (const auto& [event, last] : last_byte) {
        if (last >= *end) {
          Join(found[event], note);
          break;
        }
      }
    }
  };
  for (std::uint64_t i = from; i < to; ++i) {
    const TraceEvent& e = trace_->At(i);
    if (!IsReply(e)) continue;
    const auto first_at = kline::Stamp(std::chrono::microseconds(e.time_us));
    const auto step = kline::Stamp(std::chrono::microseconds(byte_us));
    splitter.Feed(std::span<const std::uint8_t>(e.bytes.data(), e.count), first_at, step);
    last_byte.emplace_back(i, first_at + step * (e.count - 1));
    attribute(splitter.Take());
  }
  splitter.Flush();
  attribute(splitter.Take());
  // A stretch the line may still add to is worked out again next time.
  const bool open = to == total;
  if (open) {
    open_note_ = found.count(index) != 0 ? found[index] : std::string();
    return;
  }
  if (notes_.size() > kCacheLimit) notes_.clear();
  for (std::uint64_t i = from; i < to; ++i) {
    if (IsReply(trace_->At(i))) notes_[i] = found.count(i) != 0 ? found[i] : std::string();
  }
}

std::string TraceDecoder::NoteFor(std::uint64_t index) {
  if (index < trace_->FirstIndex() || index >= trace_->TotalRecorded()) return {};
  const TraceEvent& e = trace_->At(index);
  if (e.kind == TraceKind::kWrite) return WriteNote(index);
  if (!IsReply(e)) return {};
  auto it = notes_.find(index);
  if (it != notes_.end()) return it->second;
  open_note_.clear();
  WorkOutReceived(index);
  it = notes_.find(index);
  return it != notes_.end() ? it->second : open_note_;
}

}  // namespace decode
