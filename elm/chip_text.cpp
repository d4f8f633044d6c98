#include "elm/chip_text.h"

#include <array>
#include <cctype>

namespace elm {
namespace {

struct Known {
  ChipError error;
  const char* text;
  const char* meaning;
};

// clang-format off
constexpr std::array<Known, 21> kKnown{{
    {ChipError::kNoData,           "NO DATA",            "the ECU did not answer within the chip's timeout"},
    {ChipError::kBusInit,          "BUS INIT: ...ERROR", "the ECU did not answer the chip's wake-up"},
    {ChipError::kUnableToConnect,  "UNABLE TO CONNECT",  "the chip found no protocol the ECU answers (ignition on?)"},
    {ChipError::kBusBusy,          "BUS BUSY",           "the chip found the K-line too busy to send (wiring, or another tester on the line)"},
    {ChipError::kBusError,         "BUS ERROR",          "the chip saw a fault on the bus (wiring, a short)"},
    {ChipError::kUnknownCommand,   "?",                  "the chip does not know the command"},
    {ChipError::kStopped,          "STOPPED",            "the chip was interrupted before it finished"},
    {ChipError::kCanError,         "CAN ERROR",          "the chip's CAN side failed (a CAN protocol on a car without CAN)"},
    {ChipError::kBufferFull,       "BUFFER FULL",        "the chip's buffer overflowed: its port is too slow for the replies"},
    {ChipError::kDataError,        "DATA ERROR",         "a reply the chip could not read (too short, or cut off)"},
    {ChipError::kChecksum,         "<DATA ERROR",        "a reply whose checksum is wrong"},
    {ChipError::kReceiveError,     "<RX ERROR",          "a reply the chip received with errors"},
    {ChipError::kFeedback,         "FB ERROR",           "the chip does not see its own K-line output (wiring, no 12 V)"},
    {ChipError::kLowVoltageReset,  "LV RESET",           "the chip reset itself on a low supply voltage: its settings are gone"},
    {ChipError::kActivityAlert,    "ACT ALERT",          "the chip is about to go to sleep for lack of activity"},
    {ChipError::kInternal,         "ERR",                "the chip reports an internal error"},
    {ChipError::kNoAnswer,         "no answer",          "the adapter did not answer in time (unplugged, or hung)"},
    {ChipError::kGarbled,          "garbled",            "the adapter's bytes are no text (another rate, or noise)"},
    {ChipError::kUnexpected,       "unexpected",         "the adapter answered something this tester did not expect"},
    {ChipError::kPortClosed,       "port closed",        "the port to the adapter is closed"},
    {ChipError::kTooLong,          "too long",           "the chip sends at most 7 data bytes in a request (8 with ATAL)"},
}};
// clang-format on

const Known& Find(ChipError error) {
  for (const Known& k : kKnown) {
    if (k.error == error) return k;
  }
  return kKnown.back();
}

// Upper case, without spaces and dots, so that "BUS INIT: ...ERROR" and
// "BUS INIT:ERROR" read the same.
std::string Squeeze(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '.') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

std::optional<ChipError> ErrorOfLine(std::string_view line) {
  const std::string s = Squeeze(line);
  if (s.empty()) return std::nullopt;
  if (s == "?") return ChipError::kUnknownCommand;
  if (s.rfind("BUSINIT:", 0) == 0) {
    if (s.find("ERROR") != std::string::npos) return ChipError::kBusInit;
    return std::nullopt;  // BUS INIT: ...OK
  }
  if (s == "ACTALERT" || s == "!ACTALERT" || s == "LPALERT" || s == "!LPALERT") return ChipError::kActivityAlert;
  if (s.size() == 5 && s.rfind("ERR", 0) == 0 && std::isdigit(static_cast<unsigned char>(s[3])) &&
      std::isdigit(static_cast<unsigned char>(s[4]))) {
    return ChipError::kInternal;
  }
  for (const Known& k : kKnown) {
    if (k.error == ChipError::kInternal || k.error >= ChipError::kNoAnswer) continue;
    if (s == Squeeze(k.text)) return k.error;
  }
  return std::nullopt;
}

bool EndsInDataError(std::string_view line, std::string& data) {
  for (const char* tail : {"<DATA ERROR", "<RX ERROR"}) {
    const std::size_t at = line.find(tail);
    if (at != std::string_view::npos) {
      data = std::string(line.substr(0, at));
      while (!data.empty() && data.back() == ' ') data.pop_back();
      return true;
    }
  }
  data = std::string(line);
  return false;
}

std::string_view ErrorText(ChipError error) { return Find(error).text; }

std::string_view ErrorMeaning(ChipError error) { return Find(error).meaning; }

std::string DescribeError(ChipError error) {
  return std::string(ErrorText(error)) + ": " + std::string(ErrorMeaning(error));
}

}  // namespace elm
