#pragma once
// The two receive buffers the parts of the tester share, owned and touched by
// the window thread alone.
//   RxRaw: the last 253 raw bytes received since it was last emptied.
//   RxHex: hex text received since the last request, less the echo; 255 at most.
// Plus what echo removal must know of the most recent request.

#include <cstdint>

#include "core/byte_string.h"

namespace core {

struct ReceiveBuffers {
  static constexpr std::size_t kRxRawLimit = 253;

  ByteString RxRaw;
  ByteString RxHex;

  // Set by SendHexCommand each time it empties RxHex and writes.
  bool last_send_had_checksum = false;
  // Set once the echo of the most recent request has been removed.
  bool echo_removed_since_send = false;

  // Appends one received byte, dropping the oldest beyond 253.
  void AppendRaw(std::uint8_t byte) {
    if (RxRaw.size() >= kRxRawLimit) RxRaw.EraseFront(RxRaw.size() - kRxRawLimit + 1);
    RxRaw.Append(byte);
  }
};

}  // namespace core
