#pragma once
// The values of SAE J1979's mode 01 and mode 02 PIDs: what each PID is
// called, how many data bytes it has, and its values with their units, for
// the PIDs that fit in a K-line frame. Written from the standard's formulas.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decoded.h"

namespace decode {

// "engine speed", "supported PIDs 01-20"; empty for a PID not decoded here.
[[nodiscard]] std::string_view PidName(std::uint8_t pid);

// The data bytes a PID has (some carry an optional second bank).
struct PidSize {
  std::size_t min = 0;
  std::size_t max = 0;
};
[[nodiscard]] std::optional<PidSize> PidDataSize(std::uint8_t pid);

// Appends the values `pid` carries in `data` (its bytes after the PID, or
// after the frame number in mode 02), whose first byte is at `offset` in the
// frame; `service` is the reply's id (0x41, 0x42). `data` holds at least
// PidDataSize(pid)->min bytes; bytes past max are left alone.
void AppendPidValues(std::uint8_t service, std::uint8_t pid, std::span<const std::uint8_t> data, std::size_t offset,
                     std::vector<Value>& out);

// "01 03 04 05 0C": the PIDs a supported-PID bitmap lists (`base` the PID
// that asked: 00 lists 01-20, 20 lists 21-40 ...).
[[nodiscard]] std::string SupportedPids(std::uint8_t base, std::span<const std::uint8_t> bitmap);

// A number as shown: at most `decimals` places, trailing zeros dropped.
[[nodiscard]] std::string NumberText(double value, int decimals);

}  // namespace decode
