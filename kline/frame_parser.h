#pragma once
// Reading frames from bytes: one frame whose ends are known, and the search
// for a frame among bytes that may hold noise around it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "kline/frame.h"

namespace kline {

// A frame read from bytes, or why the bytes are none.
struct FrameParse {
  // Set when the header and the length hold and every byte they call for is
  // there: the frame, whose checksum may still be wrong.
  std::optional<Frame> frame;
  // Empty for a good frame; else the reason in words ("checksum 0x12,
  // expected 0x34", "length byte says 6 data bytes, 3 received", "too short
  // for a header ...").
  std::string error;

  [[nodiscard]] bool ok() const { return frame.has_value() && error.empty(); }
};

// All of `bytes` as one frame, its last byte the checksum. A frame whose
// length (ISO 14230) ends before the last byte is read up to its checksum,
// and the bytes after it are the error.
[[nodiscard]] FrameParse ParseFrame(std::span<const std::uint8_t> bytes);

// The length of the frame with a good checksum that starts at bytes[0], if
// one does. An ISO 14230 frame ends where its length says. An ISO 9141-2
// frame says no length: it takes all of `bytes` when their checksum holds,
// else the shortest start of them whose checksum holds and after which the
// same header begins again, else the shortest whose checksum holds.
[[nodiscard]] std::optional<std::size_t> GoodFrameLength(std::span<const std::uint8_t> bytes);

struct FoundFrame {
  Frame frame;
  std::size_t offset = 0;  // where it starts in the bytes searched
};

// The first frame with a good checksum in `bytes` that `accept` takes (any,
// when `accept` is empty). Bytes before it that start no such frame (noise,
// the tester's own inverted address, a frame for someone else) are passed
// over.
[[nodiscard]] std::optional<FoundFrame> FindFrame(std::span<const std::uint8_t> bytes,
                                                  const std::function<bool(const Frame&)>& accept = {});

}  // namespace kline
