#pragma once
// The two receive buffers the parts of the tester share, owned and touched by
// the window thread alone.
//   RxRaw: the last 253 raw bytes received since it was last emptied.
//   RxHex: hex text received since the last request, less the echo
//          (core/reply_text.h gives its limit).
// Plus what echo removal must know of the most recent request.

#include <cstdint>
#include <string>

#include "core/byte_string.h"
#include "core/hex_codec.h"
#include "core/reply_text.h"

namespace core {

struct ReceiveBuffers {
  static constexpr std::size_t kRxRawLimit = 253;

  ByteString RxRaw;
  ReplyText RxHex;

  // The echo the most recent SendHexCommand expects: the hex text of the
  // bytes it wrote, checksum included ("68 6A F1 01 0C D0"), so that every
  // row text that sends the same bytes has the same echo. Empty before the
  // first send.
  std::string sent_echo;
  // Set once the echo of the most recent request has been removed.
  bool echo_removed_since_send = false;

  // What SendHexCommand tells echo removal when it writes `bytes`.
  void NoteSent(const ByteString& bytes) {
    sent_echo = HexText(bytes.data(), bytes.size());
    if (!sent_echo.empty()) sent_echo.pop_back();  // no blank after the last byte
    echo_removed_since_send = false;
  }

  // Appends one received byte, dropping the oldest beyond 253.
  void AppendRaw(std::uint8_t byte) {
    if (RxRaw.size() >= kRxRawLimit) RxRaw.EraseFront(RxRaw.size() - kRxRawLimit + 1);
    (void)RxRaw.Append(byte);  // room was made above
  }
};

}  // namespace core
