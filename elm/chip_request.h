#pragma once
// The tester's requests as an ELM327-type chip takes them. The tester
// writes whole K-line frames ("81 11 F1 3E C1", "68 6A F1 01 00 C4", the
// checksum typed or appended by "ChS"); the chip takes the header once
// (ATSH xx yy zz) and then only the data ("3E"), and adds length and
// checksum itself. Bytes that hold no header are sent as data under the
// header the chip has.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace elm {

using Header = std::array<std::uint8_t, 3>;

struct ChipRequest {
  // For ATSH: the format byte (the chip puts the length into it; its low
  // bits 0: the chip adds a length byte), target and source; or the ISO
  // 9141-2 header. nullopt: the bytes held none.
  std::optional<Header> header;
  std::vector<std::uint8_t> data;  // service id and parameters
  // What the chip will send differently from the bytes as written: a
  // checksum that was wrong, bytes after the frame's end. Empty when none.
  std::string note;
};

// Reads `bytes` (one request as the tester wrote it) as header, data and,
// when it is there, checksum.
[[nodiscard]] ChipRequest SplitRequest(std::span<const std::uint8_t> bytes);

// "ATSH 81 11 F1".
[[nodiscard]] std::string HeaderCommand(const Header& header);
// The keep-alive the chip sends while the bus is idle, to the ECU `header`
// addresses: TesterPresent (3E) under an ISO 14230 header, mode 01 PID 00
// under the ISO 9141-2 one. "ATWM 81 11 F1 3E".
[[nodiscard]] std::string KeepAliveCommand(const Header& header);

// The ISO 9141-2 header of a request to the OBD functional address.
inline constexpr Header kIso9141Header{0x68, 0x6A, 0xF1};

}  // namespace elm
