#include "session/exchange.h"

#include <algorithm>
#include <type_traits>

namespace session {
namespace {

// A received chunk ends at the first pause of more than this after a byte.
constexpr core::Duration kChunkGap = std::chrono::milliseconds(1);

// The frame layer's times: since the monotonic clock's origin.
kline::Stamp StampOf(core::Time t) { return std::chrono::duration_cast<kline::Stamp>(t.time_since_epoch()); }

}  // namespace

void Exchange::Begin(const core::ByteString& request, int row, bool echoes) {
  ++number_;
  row_ = row;
  request_.assign(request.data(), request.data() + request.size());
  received_.clear();
  arrival_.clear();
  reply_from_ = 0;
  awaiting_echo_ = echoes && !request_.empty();
  echo_seen_ = false;
  truncated_ = false;
  echo_skipped_ = false;
  splitter_ = kline::FrameSplitter();
  if (awaiting_echo_) splitter_.SkipEcho(request_);
  frames_.clear();
  leftovers_.clear();
}

std::size_t Exchange::Add(const std::uint8_t* bytes, std::size_t count, core::Time arrival, core::Duration byte_time) {
  const std::size_t room = kMaxReceived - received_.size();
  if (count > room) {
    truncated_ = true;
    count = room;
  }
  if (count == 0) return 0;
  const std::size_t before = received_.size();
  received_.insert(received_.end(), bytes, bytes + count);
  arrival_.insert(arrival_.end(), count, arrival);
  const std::span<const std::uint8_t> chunk(bytes, count);
  const kline::Stamp step = std::chrono::duration_cast<kline::Stamp>(byte_time);
  if (byte_time.count() == 0) {
    splitter_.Feed(chunk, StampOf(arrival), step);
  } else {
    const core::Time last_end = arrival - kChunkGap;
    splitter_.Feed(chunk, StampOf(last_end - byte_time * static_cast<std::int64_t>(count - 1)), step);
  }
  if (awaiting_echo_) {
    // Only where the new bytes can complete it.
    const std::size_t from = before >= request_.size() ? before - request_.size() + 1 : 0;
    const auto at = std::search(received_.begin() + static_cast<std::ptrdiff_t>(from), received_.end(),
                                request_.begin(), request_.end());
    if (at != received_.end()) {
      reply_from_ = static_cast<std::size_t>(at - received_.begin()) + request_.size();
      awaiting_echo_ = false;
      echo_seen_ = true;
    }
  }
  return TakePieces();
}

std::size_t Exchange::Idle(core::Time now) {
  splitter_.Idle(StampOf(now));
  return TakePieces();
}

std::size_t Exchange::Finish() {
  splitter_.Flush();
  return TakePieces();
}

std::size_t Exchange::TakePieces() {
  std::size_t made = 0;
  for (kline::SplitPiece& piece : splitter_.Take()) {
    if (auto* frame = std::get_if<kline::Frame>(&piece)) {
      // The request itself after a stray byte, which the splitter took for
      // the echo's absence: it is the echo all the same.
      if (!echo_skipped_ && !request_.empty() && frame->bytes == request_) {
        echo_skipped_ = true;
        continue;
      }
      frames_.push_back(std::move(*frame));
      ++made;
    } else if (std::holds_alternative<kline::Echo>(piece)) {
      echo_skipped_ = true;
    } else if (auto* leftover = std::get_if<kline::Leftover>(&piece)) {
      leftovers_.push_back(std::move(*leftover));
    }
  }
  return made;
}

}  // namespace session
