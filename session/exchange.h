#pragma once
// One request and what came back after it, as bytes with their arrival
// times: where replies are read from as data rather than as the hex text of
// the reply row. The frame layer (kline/) splits `Reply()` into frames by
// their lengths and the pauses between the chunks.
//
// An exchange begins with every request the session sends (a row, a text),
// and with every wake-up (no request: its traffic as it comes). The echo is
// removed once: through the end of the first place the request's bytes
// stand among those received, as the reply row removes it from RxHex; a link
// that does not echo sends none.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/byte_string.h"

namespace session {

class Exchange {
 public:
  // A reply needs far less: fifteen of the longest ISO 14230 frames.
  static constexpr std::size_t kMaxReceived = 4096;

  // A new exchange for `request` (empty: none) sent from request row `row`
  // (-1: not from a row); `echoes`: whether the link sends it back.
  void Begin(const core::ByteString& request, int row, bool echoes);
  // Bytes received, all at `arrival`. Past kMaxReceived the rest is dropped
  // and Truncated() says so.
  void Add(const std::uint8_t* bytes, std::size_t count, std::chrono::nanoseconds arrival);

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
  [[nodiscard]] std::span<const std::chrono::nanoseconds> ReplyArrival() const {
    return std::span<const std::chrono::nanoseconds>(arrival_).subspan(reply_from_);
  }
  [[nodiscard]] bool EchoSeen() const { return echo_seen_; }
  [[nodiscard]] bool Truncated() const { return truncated_; }

 private:
  int row_ = -1;
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> received_;
  std::vector<std::chrono::nanoseconds> arrival_;
  std::size_t reply_from_ = 0;
  bool awaiting_echo_ = false;
  bool echo_seen_ = false;
  bool truncated_ = false;
};

}  // namespace session
