#pragma once
// SendHexCommand: hex request text -> bytes on the K-line.

#include <cstdint>
#include <string_view>

#include "core/byte_string.h"
#include "core/receive_buffers.h"

namespace core {

// What sending a request needs of the serial link (window thread).
class RequestLink {
 public:
  virtual ~RequestLink() = default;
  [[nodiscard]] virtual bool IsOpen() const = 0;
  // Opens the port with the link settings; throws ECommsError on failure.
  virtual void EnsurePortOpen() = 0;
  // Queues the bytes for the writer; the result is not looked at.
  virtual void Write(const ByteString& bytes) = 0;
};

enum class SendOutcome {
  kNotConverted,     // empty or odd-length text: nothing happened at all
  kSent,             // RxHex emptied, bytes (maybe none) queued
  kSentWithChecksum  // the same, with the additive checksum appended
};

// Converts `text` (cut to 255), appends the checksum when asked, opens the
// port when closed (an ECommsError passes to the caller before RxHex is
// touched), empties RxHex and queues the bytes. Silent on bad text.
SendOutcome SendHexCommand(std::string_view text, bool with_checksum, RequestLink& link,
                           ReceiveBuffers& buffers);

}  // namespace core
