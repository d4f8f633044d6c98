#pragma once
// Building frames: a header and data to the bytes that go on the line, the
// checksum appended. For the simulated ECUs' replies and for the tester's
// request makers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kline/frame.h"

namespace kline {

struct FrameHeader {
  HeaderForm form = HeaderForm::kPhysical;
  // The ISO 9141-2 header's first byte (68 for requests, 48 for replies);
  // ISO 14230 frames build their format byte from the form and the length.
  std::uint8_t iso9141_first = 0x68;
  std::uint8_t target = 0;  // unused without address bytes
  std::uint8_t source = 0;
  // ISO 14230: the length in a byte of its own even when it would fit in the
  // format byte (it always has one past 63 data bytes).
  bool length_byte = false;
};

// The ISO 9141-2 headers of SAE J1979: a request to the OBD functional
// address from the tester, a reply from the ECU at `ecu`.
[[nodiscard]] FrameHeader Iso9141Request();
[[nodiscard]] FrameHeader Iso9141Reply(std::uint8_t ecu);

struct FrameBuild {
  std::optional<std::vector<std::uint8_t>> bytes;  // set when the frame could be built
  std::string error;                               // why not
};

// Fails for no data and for more than 255 data bytes. An ISO 9141-2 frame
// is built as long as it is asked for: the standard's 7 data bytes are the
// caller's to keep (a reader finds the end by the checksum and the pause).
[[nodiscard]] FrameBuild BuildFrame(const FrameHeader& header, std::span<const std::uint8_t> data);

}  // namespace kline
