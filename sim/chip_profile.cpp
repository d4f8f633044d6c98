#include "sim/chip_profile.h"

namespace sim {
namespace {

std::vector<ChipProfile> BuildChips() {
  ChipProfile elm;
  elm.name = "elm327";
  elm.description = "ELM327 v1.5 at 38400 baud with ATFI, ATSI, ATKW and ATIIA";
  elm.banner = "ELM327 v1.5";
  elm.device_text = "OBDII to RS232 Interpreter";
  elm.baud_rate = 38400;

  ChipProfile clone = elm;
  clone.name = "elm327-clone";
  clone.description = "a cheap copy at 38400 baud: no ATFI, ATSI or ATKW, and ATI claims v2.1";
  clone.banner = "ELM327 v2.1";
  clone.has_fast_init = false;
  clone.has_slow_init = false;
  clone.has_key_words = false;
  // Slower firmware on a slower micro.
  clone.command_ms = 8;
  clone.reset_ms = 1000;
  clone.warm_start_ms = 300;

  ChipProfile stn = elm;
  stn.name = "stn1110";
  stn.description = "an STN1110 (OBDLink) at 115200 baud, answering STI and STDI";
  stn.banner = "ELM327 v1.4b";
  stn.stn_firmware = "STN1110 v4.6.1";
  stn.stn_device = "OBDLink SX r4.2";
  stn.baud_rate = 115200;
  stn.command_ms = 1;
  stn.reset_ms = 400;
  stn.warm_start_ms = 60;
  return {elm, clone, stn};
}

}  // namespace

const std::vector<ChipProfile>& ChipProfiles() {
  static const std::vector<ChipProfile> chips = BuildChips();
  return chips;
}

std::optional<ChipProfile> FindChip(std::string_view name) {
  for (const ChipProfile& c : ChipProfiles()) {
    if (c.name == name) return c;
  }
  return std::nullopt;
}

std::vector<std::string> ChipHelpLines() {
  std::vector<std::string> lines;
  for (const ChipProfile& c : ChipProfiles()) lines.push_back(c.name + ": " + c.description);
  return lines;
}

}  // namespace sim
