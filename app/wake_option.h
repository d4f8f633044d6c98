#pragma once
// --wake=: the wake-up a run without a window makes, with the settings the
// window's controls would give it. No Qt; shared by the command-line forms
// that open the port and wake the ECU (--read-codes, --clear-codes,
// --identify, a batch run).
//
//   --wake=fast[,low=MS][,high=MS][,start=HEX]   fast init (FastInit+Init)
//   --wake=5baud[,address=HEX][,bit=MS]          5-baud init (5Baud)
//   --wake=5baud:HEX[,bit=MS]                    the same, the address given short
//   --wake=none                                  no wake-up
//
// What is not given is the window's start value: low and high 23 ms, the
// start request 81 11 F1 81 04 (as typed: it carries its checksum), the
// address 33 and a bit time of 200 ms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct WakeOption {
  enum class Kind : std::uint8_t { kNone, kFast, kFiveBaud };
  Kind kind = Kind::kFast;
  std::int32_t low_ms = 23;
  std::int32_t high_ms = 23;
  std::string start_request = "81 11 F1 81 04";
  std::string address = "33";
  std::int32_t bit_ms = 200;
};

struct WakeOptionParse {
  std::optional<WakeOption> value;  // set when the text was good
  std::string error;                // why not, for the operator
};

// The longest wake-up phase or bit time taken, in ms (the wake-ups' own
// limit).
inline constexpr std::int32_t kMaxWakeOptionMs = 10000;

// The text after "--wake=".
[[nodiscard]] WakeOptionParse ParseWakeOption(std::string_view text);

// The --help lines of --wake=.
[[nodiscard]] std::string WakeOptionHelp();

}  // namespace app
