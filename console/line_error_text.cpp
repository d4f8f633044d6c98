#include "console/line_error_text.h"

#include "serial/link_settings.h"

namespace console {
namespace {

std::string LineErrorWords(std::uint32_t error_flags) {
  struct Named {
    std::uint32_t flag;
    const char* words;
  };
  static constexpr Named kNames[] = {
      {serial::line_error::kRxOver, "receive buffer overflow"},
      {serial::line_error::kOverrun, "overrun"},
      {serial::line_error::kParity, "parity error"},
      {serial::line_error::kFrame, "framing error"},
      {serial::line_error::kBreak, "break"},
  };
  std::string words;
  for (const auto& named : kNames) {
    if ((error_flags & named.flag) == 0) continue;
    if (!words.empty()) words += ", ";
    words += named.words;
  }
  return words;
}

}  // namespace

std::string LineErrorStatus(std::uint32_t error_flags) { return "error: " + LineErrorWords(error_flags); }

}  // namespace console
