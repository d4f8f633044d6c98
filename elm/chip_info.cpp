#include "elm/chip_info.h"

#include <cstdlib>

namespace elm {

std::string ChipInfo::Name() const {
  if (IsStn()) return stn_firmware + (stn_device.empty() ? std::string() : " (" + stn_device + ")");
  if (!version.empty()) return version;
  if (!banner.empty()) return banner;
  return "an ELM327-type chip";
}

std::string ChipInfo::Doubt() const {
  const std::size_t at = version.find("ELM327 v");
  if (IsStn() || at == std::string::npos) return {};
  const double claimed = std::strtod(version.c_str() + at + 8, nullptr);
  if (claimed < 2.0) return {};
  std::string missing;
  for (const char* command : {"ATFI", "ATSI", "ATKW"}) {
    if (!Refused(command)) continue;
    missing += (missing.empty() ? "" : ", ") + std::string(command);
  }
  if (missing.empty()) return {};
  return "It calls itself " + version + " but refuses " + missing + ", which that version has: most likely a copy";
}

}  // namespace elm
