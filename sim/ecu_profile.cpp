#include "sim/ecu_profile.h"

namespace sim {
namespace {

EcuProfile Iso9141(bool strict) {
  EcuProfile p;
  p.name = strict ? "iso9141-strict" : "iso9141";
  p.description = strict ? "ISO 9141-2 ECU at 33, key bytes 08 08, holding every window of the standard"
                         : "ISO 9141-2 ECU at 33, key bytes 08 08, lenient";
  p.strict = strict;
  p.five_baud = true;
  p.kw1 = 0x08;
  p.kw2 = 0x08;
  p.fast_init = false;
  p.kwp_headers = false;
  return p;
}

EcuProfile Kwp2000(bool strict) {
  EcuProfile p;
  p.name = strict ? "kwp2000-strict" : "kwp2000";
  p.description = strict
                      ? "KWP2000 ECU (fast init and 5-baud, key bytes EF 8F), holding every window"
                      : "KWP2000 ECU (fast init and 5-baud, key bytes EF 8F), lenient";
  p.strict = strict;
  p.five_baud = true;
  p.kw1 = 0xEF;
  p.kw2 = 0x8F;
  p.fast_init = true;
  p.kwp_headers = true;
  return p;
}

EcuProfile MakeStrict(EcuProfile p) {
  p.inverted_kw2 = {25, 50};
  p.wake_low = {24, 26};
  p.wake_high = {0, 1000};
  p.wake_total = {49, 51};
  p.idle_ms = 300;
  p.p3_min_ms = 55;
  p.p4_max_ms = 20;
  return p;
}

std::vector<EcuProfile> BuildProfiles() {
  EcuProfile def = Kwp2000(false);
  def.name = "default";
  def.description = "lenient KWP2000 ECU answering the tester's default wake-ups and requests";
  return {def, Iso9141(false), MakeStrict(Iso9141(true)), Kwp2000(false), MakeStrict(Kwp2000(true))};
}

}  // namespace

const std::vector<EcuProfile>& Profiles() {
  static const std::vector<EcuProfile> profiles = BuildProfiles();
  return profiles;
}

std::vector<std::string> ProfileNames() {
  std::vector<std::string> names;
  for (const auto& p : Profiles()) names.push_back(p.name);
  return names;
}

std::optional<EcuProfile> FindProfile(std::string_view name) {
  for (const auto& p : Profiles()) {
    if (p.name == name) return p;
  }
  return std::nullopt;
}

EcuProfile DefaultProfile() { return Profiles().front(); }

}  // namespace sim
