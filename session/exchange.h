#pragma once
// One request and what came back after it: the reply as frames (kline/, with
// their bytes, checksums and times: kline::Stamp, the monotonic clock's time
// since its origin) and as bytes with their arrival times,
// where replies are read as data rather than as the hex text of the reply
// row.
//
// An exchange begins with every request the session sends (a row, a text,
// a wake-up's start request or handshake answer), and with every wake-up
// (no request: what comes before its first byte sent).
// - Reply(): the echo removed once, through the end of the first place the
//   request's bytes stand among those received, as the reply row removes it
//   from RxHex; a link that does not echo sends none.
// - Frames(): what the frame splitter made of the bytes received, the echo
//   skipped (kline/frame_splitter.h): a frame whose length its header gives
//   as soon as its last byte is in, an ISO 9141-2 frame once the line has
//   been quiet for the splitter's gap after it (Idle) or the exchange ends.
//   Bytes that make no frame are Leftovers().

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/byte_string.h"
#include "core/clock.h"
#include "kline/frame.h"
#include "kline/frame_splitter.h"

namespace session {

class Exchange {
 public:
  // A reply needs far less: fifteen of the longest ISO 14230 frames.
  static constexpr std::size_t kMaxReceived = 4096;

  // A new exchange for `request` (empty: none) sent from request row `row`
  // (-1: not from a row); `echoes`: whether the link sends it back.
  void Begin(const core::ByteString& request, int row, bool echoes);
  // Bytes received, all in one chunk that arrived at `arrival`; `byte_time`
  // is one byte on the line: the chunk's last byte ended a chunk gap before
  // it arrived, the others back to back (0: a whole reply, all at its
  // arrival). Past kMaxReceived the rest is dropped and Truncated() says so.
  // Returns how many frames it completed.
  std::size_t Add(const std::uint8_t* bytes, std::size_t count, core::Time arrival,
                  core::Duration byte_time = core::Duration(0));
  // The line has been quiet until `now`: a frame waiting for its pause ends.
  // Returns how many frames it completed.
  std::size_t Idle(core::Time now);
  // Ends what waits for a pause (the exchange is over); returns how many
  // frames that completed.
  std::size_t Finish();
  // Received bytes that wait for their frame's end (a pause, or more bytes).
  [[nodiscard]] bool FramePending() const { return splitter_.Pending() > 0; }

  // Counts the exchanges begun: a new one has another number, so an
  // observer waiting for the reply to its own request sees when another
  // request went out meanwhile.
  [[nodiscard]] std::uint64_t Number() const { return number_; }
  [[nodiscard]] int Row() const { return row_; }
  [[nodiscard]] std::span<const std::uint8_t> Request() const { return request_; }
  // Everything received since the exchange began, echo included.
  [[nodiscard]] std::span<const std::uint8_t> Received() const { return received_; }
  // What came after the echo (all of it while no echo has been seen).
  [[nodiscard]] std::span<const std::uint8_t> Reply() const {
    return std::span<const std::uint8_t>(received_).subspan(reply_from_);
  }
  // For each byte of Reply(), when the chunk it came in arrived (a chunk's
  // bytes followed each other without a pause).
  [[nodiscard]] std::span<const core::Time> ReplyArrival() const {
    return std::span<const core::Time>(arrival_).subspan(reply_from_);
  }
  [[nodiscard]] bool EchoSeen() const { return echo_seen_; }
  [[nodiscard]] bool Truncated() const { return truncated_; }

  // The frames received, in line order; the last `n` of them are those the
  // last call that returned `n` completed.
  [[nodiscard]] std::span<const kline::Frame> Frames() const { return frames_; }
  [[nodiscard]] std::span<const kline::Leftover> Leftovers() const { return leftovers_; }

 private:
  std::size_t TakePieces();

  std::uint64_t number_ = 0;
  int row_ = -1;
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> received_;
  std::vector<core::Time> arrival_;
  std::size_t reply_from_ = 0;
  bool awaiting_echo_ = false;
  bool echo_seen_ = false;
  bool truncated_ = false;
  bool echo_skipped_ = false;  // the splitter handed the echo out
  kline::FrameSplitter splitter_;
  std::vector<kline::Frame> frames_;
  std::vector<kline::Leftover> leftovers_;
};

}  // namespace session
