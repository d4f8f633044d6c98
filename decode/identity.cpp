#include "decode/identity.h"

#include "core/hex_codec.h"

namespace decode {
namespace {

bool Printable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }
bool Padding(std::uint8_t b) { return b == 0x00 || b == 0xFF || b == ' '; }

// A run of text this long among other bytes is shown as text.
constexpr std::size_t kShortestTextRun = 3;

}  // namespace

ShownBytes ShowBytes(std::span<const std::uint8_t> bytes) {
  std::size_t from = 0;
  std::size_t to = bytes.size();
  while (from < to && Padding(bytes[from])) ++from;
  while (to > from && Padding(bytes[to - 1])) --to;
  const auto inner = bytes.subspan(from, to - from);
  bool all = !inner.empty();
  for (std::uint8_t b : inner) all = all && Printable(b);
  if (all) return {std::string(inner.begin(), inner.end()), true};

  std::string text;
  const auto add = [&text](const std::string& piece) { text += (text.empty() ? "" : " ") + piece; };
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t run = i;
    while (run < bytes.size() && Printable(bytes[run])) ++run;
    if (run - i >= kShortestTextRun) {
      add("\"" +
          std::string(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                      bytes.begin() + static_cast<std::ptrdiff_t>(run)) +
          "\"");
      i = run;
    } else {
      add(core::HexByte(bytes[i]));
      ++i;
    }
  }
  return {text, false};
}

std::string_view VehicleInfoName(std::uint8_t pid) {
  switch (pid) {
    case 0x00: return "supported PIDs 01-20";
    case 0x01: return "number of VIN frames";
    case 0x02: return "VIN";
    case 0x03: return "number of calibration ID frames";
    case 0x04: return "calibration ID";
    case 0x05: return "number of calibration verification number frames";
    case 0x06: return "calibration verification number";
    case 0x07: return "number of in-use performance tracking frames";
    case 0x08: return "in-use performance tracking (spark ignition)";
    case 0x09: return "number of ECU name frames";
    case 0x0A: return "ECU name";
    case 0x0B: return "in-use performance tracking (compression ignition)";
    default: return {};
  }
}

std::string_view EcuIdentificationName(std::uint8_t option) {
  switch (option) {
    case 0x80: return "ECU identification data table";
    case 0x81: return "ECU identification scaling table";
    case 0x87: return "vehicle manufacturer's spare part number";
    case 0x88: return "vehicle manufacturer's ECU software number";
    case 0x89: return "vehicle manufacturer's ECU software version number";
    case 0x8A: return "system supplier";
    case 0x8B: return "ECU manufacturing date";
    case 0x8C: return "ECU serial number";
    case 0x90: return "VIN";
    case 0x91: return "vehicle manufacturer's ECU hardware number";
    case 0x92: return "system supplier's ECU hardware number";
    case 0x93: return "system supplier's ECU hardware version number";
    case 0x94: return "system supplier's ECU software number";
    case 0x95: return "system supplier's ECU software version number";
    case 0x96: return "exhaust regulation or type approval number";
    case 0x97: return "system name or engine type";
    case 0x98: return "repair shop code or tester serial number";
    case 0x99: return "programming date";
    default: return {};
  }
}

}  // namespace decode
