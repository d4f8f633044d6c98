#pragma once
// What the tester learnt of an ELM327-type chip: the rate it answered at,
// what it calls itself, whether it is an STN chip, and which commands it
// refused ("?"), so that the link works around them instead of asking again.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace elm {

struct ChipInfo {
  std::uint32_t baud = 0;
  std::string banner;             // after ATZ: "ELM327 v1.5"
  std::string version;            // ATI
  std::string description;        // AT@1; empty when refused
  std::string stn_firmware;       // STI ("STN1110 v4.6.1"); empty: no STN chip
  std::string stn_device;         // STDI ("OBDLink SX r4.2")
  std::set<std::string> refused;  // "ATFI", "AT@1", ... as sent, without arguments
  bool headers = false;           // ATH1 taken: replies come with header and checksum
  bool long_replies = false;      // ATAL taken

  [[nodiscard]] bool IsStn() const { return !stn_firmware.empty(); }
  [[nodiscard]] bool Refused(std::string_view command) const { return refused.count(std::string(command)) != 0; }
  // "ELM327 v1.5", "STN1110 v4.6.1 (OBDLink SX r4.2)".
  [[nodiscard]] std::string Name() const;
  // When the chip claims an ELM327 version from 2.0 on but refused ATFI,
  // ATSI or ATKW, which those versions have: the sentence that says so
  // ("It calls itself ELM327 v2.1 but refuses ...").
  // Empty otherwise.
  [[nodiscard]] std::string Doubt() const;
};

}  // namespace elm
