#pragma once
// Whole numbers typed by people: port numbers, spin edit values, process ids.

#include <cstdint>
#include <optional>
#include <string_view>

namespace core {

// The value of a run of decimal digits ("007" is 7). Nothing for an empty
// text, any other character (signs and blanks included) or a value above
// 4294967295.
[[nodiscard]] std::optional<std::uint32_t> ParseDecimalDigits(std::string_view digits);

}  // namespace core
