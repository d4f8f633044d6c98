#include "kline/frame_splitter.h"

#include <algorithm>

#include "core/hex_codec.h"
#include "kline/frame_parser.h"

namespace kline {
namespace {

// A group is resolved before it holds more than this, keeping its last
// kMaxFrameBytes (a frame may have begun there).
constexpr std::size_t kGroupCap = 2 * kMaxFrameBytes;

}  // namespace

FrameSplitter::FrameSplitter(SplitterSettings settings) : settings_(settings) {}

void FrameSplitter::Feed(std::uint8_t byte, Stamp time) { Add(byte, time); }

void FrameSplitter::Feed(std::span<const std::uint8_t> bytes, Stamp first, Stamp step) {
  Stamp t = first;
  for (std::uint8_t b : bytes) {
    Add(b, t);
    t += step;
  }
}

void FrameSplitter::Feed(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) Add(b, std::nullopt);
}

void FrameSplitter::SkipEcho(std::span<const std::uint8_t> sent) {
  echo_expected_.insert(echo_expected_.end(), sent.begin(), sent.end());
  echo_sent_ += sent.size();
}

void FrameSplitter::Idle(Stamp now) {
  if (!pending_.empty() && last_time_ && now - *last_time_ > settings_.gap) EndGroup();
}

void FrameSplitter::Flush() {
  EndGroup();
  if (!echo_expected_.empty()) {
    const std::size_t came = echo_sent_ - echo_expected_.size();
    if (came > 0) {
      EndEcho("echo incomplete: " + std::to_string(came) + " of " + std::to_string(echo_sent_) + " bytes came back");
    } else {
      echo_expected_.clear();
      echo_sent_ = 0;
    }
  }
}

std::vector<SplitPiece> FrameSplitter::Take() {
  std::vector<SplitPiece> taken;
  taken.swap(out_);
  return taken;
}

void FrameSplitter::Add(std::uint8_t byte, std::optional<Stamp> time) {
  if (TakeEcho(byte, time)) return;
  if (time && last_time_ && *time - *last_time_ > settings_.gap) EndGroup();
  if (time) last_time_ = time;
  pending_.push_back(byte);
  times_.push_back(time);
  CloseFront();
  if (pending_.size() >= kGroupCap) Resolve(false);
}

bool FrameSplitter::TakeEcho(std::uint8_t byte, std::optional<Stamp> time) {
  if (echo_expected_.empty()) return false;
  if (byte != echo_expected_.front()) {
    const std::size_t came = echo_sent_ - echo_expected_.size();
    if (came == 0) {
      echo_expected_.clear();
      echo_sent_ = 0;
      return false;
    }
    EndEcho("echo ended after " + std::to_string(came) + " of " + std::to_string(echo_sent_) +
            " bytes: the line carried " + core::HexByte(byte) + " where the tester sent " +
            core::HexByte(echo_expected_.front()));
    return false;
  }
  // The tester talks only once the line is free: what came before is over.
  if (echo_.bytes.empty()) EndGroup();
  echo_expected_.pop_front();
  echo_.bytes.push_back(byte);
  if (time) {
    if (!echo_.first_time) echo_.first_time = time;
    echo_.last_time = time;
    last_time_ = time;
  }
  if (echo_expected_.empty()) EndEcho({});
  return true;
}

void FrameSplitter::EndEcho(std::string note) {
  echo_.note = std::move(note);
  out_.emplace_back(std::move(echo_));
  echo_ = Echo{};
  echo_expected_.clear();
  echo_sent_ = 0;
}

void FrameSplitter::CloseFront() {
  // Only a frame with a length can end before the pause after it.
  if (pending_.empty() || FormOf(pending_[0]) == HeaderForm::kIso9141) return;
  const auto length = GoodFrameLength(pending_);
  if (!length || *length != pending_.size()) return;
  EmitFrame(0, *length);
  pending_.clear();
  times_.clear();
}

void FrameSplitter::Resolve(bool final) {
  const std::size_t n = pending_.size();
  const std::span<const std::uint8_t> all(pending_);
  // Not final: the last bytes stay, a frame may have begun among them.
  const std::size_t limit = final ? n : n - kMaxFrameBytes;
  const auto good_at = [&](std::size_t i) { return GoodFrameLength(all.subspan(i, std::min(n - i, kMaxFrameBytes))); };
  std::size_t pos = 0;
  while (pos < limit) {
    // A frame with a length whose checksum is wrong, and a good frame right
    // after it (or nothing): frames back to back, one of them bad.
    if (FormOf(all[pos]) != HeaderForm::kIso9141 && !good_at(pos)) {
      const FrameParse bad = ParseFrame(all.subspan(pos, std::min(n - pos, kMaxFrameBytes)));
      if (bad.frame) {
        const std::size_t end = pos + bad.frame->bytes.size();
        if ((final && end == n) || (end < n && good_at(end))) {
          EmitFrame(pos, bad.frame->bytes.size());
          pos = end;
          continue;
        }
      }
    }
    std::optional<std::size_t> start;
    std::size_t length = 0;
    for (std::size_t i = pos; i < limit; ++i) {
      if (const auto l = good_at(i)) {
        start = i;
        length = *l;
        break;
      }
    }
    if (start) {
      if (*start > pos) {
        const FrameParse noise = ParseFrame(all.subspan(pos, *start - pos));
        EmitLeftover(pos, *start - pos, "noise before a frame (" + noise.error + ")");
      }
      EmitFrame(*start, length);
      pos = *start + length;
      continue;
    }
    if (!final) {
      EmitLeftover(pos, limit - pos,
                   "no frame: " + std::to_string(limit - pos) + " bytes without a pause and without a good checksum");
      pos = limit;
      break;
    }
    const FrameParse rest = ParseFrame(all.subspan(pos));
    if (rest.frame) {
      // A header and its length, but a wrong checksum: a frame all the same.
      const std::size_t size = rest.frame->bytes.size();
      EmitFrame(pos, size);
      pos += size;
    } else {
      EmitLeftover(pos, n - pos, rest.error);
      pos = n;
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
  times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void FrameSplitter::EmitFrame(std::size_t from, std::size_t count) {
  FrameParse p = ParseFrame(std::span<const std::uint8_t>(pending_).subspan(from, count));
  Frame f = std::move(*p.frame);
  f.first_time = times_[from];
  f.last_time = times_[from + count - 1];
  out_.emplace_back(std::move(f));
}

void FrameSplitter::EmitLeftover(std::size_t from, std::size_t count, std::string reason) {
  Leftover l;
  l.bytes.assign(pending_.begin() + static_cast<std::ptrdiff_t>(from),
                 pending_.begin() + static_cast<std::ptrdiff_t>(from + count));
  l.reason = std::move(reason);
  l.first_time = times_[from];
  l.last_time = times_[from + count - 1];
  out_.emplace_back(std::move(l));
}

}  // namespace kline
