#include "sim/diagnostic_memory.h"

#include <algorithm>

namespace sim {
namespace {

constexpr std::uint8_t kContinuousSupported = 0x07;  // misfire, fuel system, components
constexpr std::uint8_t kOthersSupported = 0x65;      // catalyst, evaporative, O2 sensor, O2 heater
// Before a clear the evaporative test has yet to run on this drive; after a
// clear none of the others has.
constexpr std::uint8_t kOthersIncompleteAtIgnition = 0x04;

bool IsConfirmed(const TroubleCode& c) { return c.state != TroubleCode::State::kPending; }

}  // namespace

DiagnosticMemory::DiagnosticMemory(std::vector<TroubleCode> codes) : codes_(std::move(codes)) {}

std::vector<std::uint16_t> DiagnosticMemory::Confirmed() const {
  std::vector<std::uint16_t> out;
  for (const auto& c : codes_) {
    if (IsConfirmed(c)) out.push_back(c.code);
  }
  return out;
}

std::vector<std::uint16_t> DiagnosticMemory::Pending() const {
  std::vector<std::uint16_t> out;
  for (const auto& c : codes_) {
    if (!IsConfirmed(c)) out.push_back(c.code);
  }
  return out;
}

bool DiagnosticMemory::MilOn() const { return std::any_of(codes_.begin(), codes_.end(), IsConfirmed); }

std::array<std::uint8_t, 4> DiagnosticMemory::MonitorStatus() const {
  const auto confirmed = static_cast<std::size_t>(std::count_if(codes_.begin(), codes_.end(), IsConfirmed));
  const auto count = static_cast<std::uint8_t>(std::min<std::size_t>(confirmed, 0x7F));
  return {static_cast<std::uint8_t>((MilOn() ? 0x80 : 0x00) | count), kContinuousSupported, kOthersSupported,
          cleared_ ? kOthersSupported : kOthersIncompleteAtIgnition};
}

std::uint8_t DiagnosticMemory::KwpStatus(const TroubleCode& code) {
  switch (code.state) {
    case TroubleCode::State::kPresent: return 0xE0;
    case TroubleCode::State::kStored: return 0xA0;
    case TroubleCode::State::kPending: return 0x40;
  }
  return 0;
}

void DiagnosticMemory::Clear() { Clear(0xFF00); }

bool DiagnosticMemory::InGroup(std::uint16_t code, std::uint16_t group) {
  if (group == 0xFF00) return true;
  if ((group & 0x3FFF) == 0) return (code & 0xC000) == group;
  return code == group;
}

void DiagnosticMemory::Clear(std::uint16_t group) {
  std::erase_if(codes_, [group](const TroubleCode& c) { return InGroup(c.code, group); });
  cleared_ = true;
}

}  // namespace sim
