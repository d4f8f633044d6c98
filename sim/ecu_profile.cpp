#include "sim/ecu_profile.h"

namespace sim {
namespace {

using State = TroubleCode::State;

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
  // Five confirmed codes: mode 03 answers in two frames.
  p.codes = {{0x0301, State::kPresent}, {0x0302, State::kPresent}, {0x0420, State::kStored},
             {0x1130, State::kStored},  {0x2096, State::kPresent}, {0x0171, State::kPending}};
  // Two calibrations, the second shorter than 16 characters.
  p.identity.vin = "3KLTS4NA9P0045678";
  p.identity.calibration_ids = {"KL9141ENG0042A07", "KL9141TCM07"};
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
  // Four confirmed codes (two frames of mode 03) and four pending (two of mode 07).
  p.codes = {{0x0301, State::kPresent}, {0x0420, State::kPresent}, {0x0134, State::kStored},
             {0x0442, State::kStored},  {0x0171, State::kPending}, {0x0300, State::kPending},
             {0x0128, State::kPending}, {0xC101, State::kPending}};
  p.identity.vin = "5KLWP2KB1S0078901";
  p.identity.calibration_ids = {"KLKWP20DSL031100"};
  p.identity.hardware_number = "KL0906018AB";
  p.identity.software_number = "SW20155107";
  p.identity.software_version = "0311";
  p.identity.engine_type = "2.0 DIESEL R4";
  p.identity.programming_date = {0x20, 0x23, 0x11, 0x02};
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
  // A newcomer's first session: once woken it waits for the next request
  // however long the operator takes.
  def.p3_max_ms = kStaysAwake;
  // A misfire and a tired catalyst with the lamp on, a lean mixture not yet confirmed.
  def.codes = {{0x0301, State::kPresent}, {0x0420, State::kPresent}, {0x0171, State::kPending}};
  def.identity.vin = "1KL9T3SG3R0012345";
  def.identity.calibration_ids = {"KL16MPI0107A0042"};
  def.identity.hardware_number = "KL0906033A";
  def.identity.software_number = "SW10472215";
  def.identity.software_version = "0107";
  def.identity.engine_type = "1.6 MPI R4";
  def.identity.programming_date = {0x20, 0x24, 0x05, 0x17};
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

namespace {

std::optional<EcuProfile> FindBuiltIn(std::string_view name) {
  for (const auto& p : Profiles()) {
    if (p.name == name) return p;
  }
  return std::nullopt;
}

// "refuse-clear" and its kin: which refusal, for which kind of request.
bool ApplyRefusal(std::string_view word, Refusals& refusals) {
  static constexpr std::pair<std::string_view, Refusal> kHow[] = {
      {"refuse-", Refusal::kNegative}, {"pending-", Refusal::kPending}, {"silent-", Refusal::kSilent}};
  static constexpr std::pair<std::string_view, Refusal Refusals::*> kWhat[] = {
      {"codes", &Refusals::codes}, {"clear", &Refusals::clear}, {"identify", &Refusals::identify}};
  for (const auto& [how_word, how] : kHow) {
    if (word.substr(0, how_word.size()) != how_word) continue;
    for (const auto& [what_word, what] : kWhat) {
      if (word.substr(how_word.size()) != what_word) continue;
      if (refusals.*what != Refusal::kNone) return false;  // that kind named twice
      refusals.*what = how;
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<EcuProfile> FindProfile(std::string_view name) {
  const std::size_t plus = name.find('+');
  auto profile = FindBuiltIn(name.substr(0, plus));
  if (!profile || plus == std::string_view::npos) return profile;
  for (std::string_view rest = name.substr(plus + 1);;) {
    const std::size_t next = rest.find('+');
    if (!ApplyRefusal(rest.substr(0, next), profile->refusals)) return std::nullopt;
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  profile->name = std::string(name);
  profile->description += ", refusing: " + std::string(name.substr(plus + 1));
  return profile;
}

EcuProfile DefaultProfile() { return Profiles().front(); }

namespace {

std::string Ms(double ms) {
  std::string text = std::to_string(ms);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string Hex(std::uint8_t b) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 0x0F]};
}

}  // namespace

std::string TroubleCodeText(std::uint16_t code) {
  static const char kSystems[] = "PCBU";
  static const char kDigits[] = "0123456789ABCDEF";
  return {kSystems[code >> 14], kDigits[(code >> 12) & 0x3], kDigits[(code >> 8) & 0xF], kDigits[(code >> 4) & 0xF],
          kDigits[code & 0xF]};
}

std::vector<std::string> ProfileHelpLines() {
  std::vector<std::string> lines;
  for (const EcuProfile& p : Profiles()) {
    std::string wakeups;
    if (p.fast_init) {
      wakeups = "fast init (low " + Ms(p.wake_low.min_ms) + "-" + Ms(p.wake_low.max_ms) +
                " ms, key bytes " + Hex(p.fast_kw1) + " " + Hex(p.fast_kw2) + ")";
    }
    if (p.five_baud) {
      if (!wakeups.empty()) wakeups += " and ";
      wakeups += "5-baud at " + Hex(p.five_baud_address) + " (bit " + Ms(p.bit_time_ms) +
                 " ms, key bytes " + Hex(p.kw1) + " " + Hex(p.kw2) + ")";
    }
    std::string times = "P2 " + Ms(p.p2_ms) + " ms, ";
    if (p.p3_min_ms > 0) times += "P3 min " + Ms(p.p3_min_ms) + " ms, ";
    times += p.p3_max_ms == kStaysAwake ? "stays awake once woken"
                                        : "asleep after P3 max " + Ms(p.p3_max_ms) + " ms without traffic";
    if (p.strict) times += ", P4 max " + Ms(p.p4_max_ms) + " ms, strict windows";
    std::string confirmed;
    std::string pending;
    for (const TroubleCode& c : p.codes) {
      (c.state == TroubleCode::State::kPending ? pending : confirmed) += " " + TroubleCodeText(c.code);
    }
    std::string codes = "; codes" + (confirmed.empty() ? " none" : confirmed);
    if (!pending.empty()) codes += ", pending" + pending;
    if (!p.identity.vin.empty()) codes += "; VIN " + p.identity.vin;
    lines.push_back(p.name + ": " + wakeups + "; " + times + codes);
  }
  const EcuProfile defaults;
  lines.push_back(
      "PROFILE+refuse-codes, +refuse-clear, +refuse-identify: every such request refused (7F 03/07/18 21 "
      "busyRepeatRequest, 7F 04/14 22 conditionsNotCorrect, 7F 09/1A 11 serviceNotSupported), nothing cleared");
  lines.push_back("PROFILE+pending-codes, +pending-clear, +pending-identify: " +
                  std::to_string(defaults.pending_replies) + " x 7F sid 78 responsePending, " +
                  Ms(defaults.pending_ms) + " ms apart, then the answer " + Ms(defaults.pending_ms) + " ms later");
  lines.push_back(
      "PROFILE+silent-codes, +silent-clear, +silent-identify: no answer, nothing cleared; refusals combine, e.g. "
      "kwp2000+refuse-clear+pending-codes");
  return lines;
}

}  // namespace sim
