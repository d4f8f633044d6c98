#pragma once
// What a simulated ELM327-type adapter chip is: what it calls itself, the
// rate its serial port runs at, which commands it knows and the pauses it
// takes. The chips are looked up by name (the program's
// --simulate=CHIP[:PROFILE]); the ECU behind them is an ordinary profile.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct ChipProfile {
  std::string name;         // "elm327", "elm327-clone", "stn1110"
  std::string description;  // one line for --help
  // The version it prints after a reset and for ATI.
  std::string banner;
  // AT@1's answer (the device description).
  std::string device_text;
  // STI's and STDI's answers; empty: no ST commands (each answers "?").
  std::string stn_firmware;
  std::string stn_device;
  // The rate of its serial port after a reset, 8N1.
  std::uint32_t baud_rate = 38400;
  // Commands a cheap copy leaves out (each then answers "?").
  bool has_fast_init = true;  // ATFI
  bool has_slow_init = true;  // ATSI
  bool has_key_words = true;  // ATKW, ATKW0, ATKW1
  // From the command's carriage return to the first byte of its answer.
  double command_ms = 3;
  // ATZ (with the power-on LED test) and ATWS, until the banner.
  double reset_ms = 750;
  double warm_start_ms = 120;
  // Between the bytes of a message it puts on the K-line (P4).
  double byte_gap_ms = 5;
};

// The built-in chips: "elm327" (ELM327 v1.5 with every command the tester
// uses), "elm327-clone" (a cheap copy: no ATFI, ATSI or ATKW, and a version
// it does not have), "stn1110" (an STN chip that answers STI, at 115200).
[[nodiscard]] const std::vector<ChipProfile>& ChipProfiles();
// nullopt when no chip has that name (case-sensitive).
[[nodiscard]] std::optional<ChipProfile> FindChip(std::string_view name);
// One line per chip for --help.
[[nodiscard]] std::vector<std::string> ChipHelpLines();

}  // namespace sim
