#include "app/wake_option.h"

#include "core/decimal_text.h"
#include "core/hex_codec.h"

namespace app {
namespace {

std::optional<std::int32_t> Milliseconds(std::string_view text) {
  const auto value = core::ParseDecimalDigits(text);
  if (!value || *value > static_cast<std::uint32_t>(kMaxWakeOptionMs)) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// Hex that converts to bytes whole: `count` of them when given.
bool WholeHex(std::string_view text, std::optional<std::size_t> count = std::nullopt) {
  if (text.size() > core::ByteString::kMaxLength) return false;
  std::size_t digits = 0;
  for (char c : text) {
    if (c == ' ') continue;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
    ++digits;
  }
  if (digits == 0 || digits % 2 != 0) return false;
  const auto bytes = core::ConvertHexText(text);
  return bytes && bytes->size() == digits / 2 && (!count || bytes->size() == *count);
}

}  // namespace

WakeOptionParse ParseWakeOption(std::string_view text) {
  WakeOption wake;
  const std::size_t comma = text.find(',');
  std::string_view kind = text.substr(0, comma);
  // 5baud:ADDRESS, the short form of 5baud,address=ADDRESS.
  std::optional<std::string_view> short_address;
  if (kind.rfind("5baud:", 0) == 0) {
    short_address = kind.substr(6);
    kind = kind.substr(0, 5);
  }
  if (kind == "fast") {
    wake.kind = WakeOption::Kind::kFast;
  } else if (kind == "5baud") {
    wake.kind = WakeOption::Kind::kFiveBaud;
    if (short_address) {
      if (!WholeHex(*short_address, 1)) {
        return {std::nullopt, "--wake: 5baud: takes one hex byte, not '" + std::string(*short_address) + "'"};
      }
      wake.address = std::string(*short_address);
    }
  } else if (kind == "none") {
    wake.kind = WakeOption::Kind::kNone;
    if (comma != std::string_view::npos) return {std::nullopt, "--wake=none takes no settings"};
    return {wake, {}};
  } else {
    return {std::nullopt, "--wake: expected fast, 5baud or none, not '" + std::string(kind) + "'"};
  }
  std::string_view rest = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  for (bool more = comma != std::string_view::npos; more;) {
    const std::size_t next = rest.find(',');
    const std::string_view item = rest.substr(0, next);
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    const std::string shown(item);
    const bool fast = wake.kind == WakeOption::Kind::kFast;
    if (eq == std::string_view::npos) return {std::nullopt, "--wake: expected NAME=VALUE, not '" + shown + "'"};
    if (fast && (key == "low" || key == "high")) {
      const auto ms = Milliseconds(value);
      if (!ms) return {std::nullopt, "--wake: " + std::string(key) + "= takes 0 to 10000 ms, not '" + shown + "'"};
      (key == "low" ? wake.low_ms : wake.high_ms) = *ms;
    } else if (fast && key == "start") {
      if (!WholeHex(value)) return {std::nullopt, "--wake: start= takes the start request as hex, not '" + shown + "'"};
      wake.start_request = std::string(value);
    } else if (!fast && key == "address") {
      if (!WholeHex(value, 1)) return {std::nullopt, "--wake: address= takes one hex byte, not '" + shown + "'"};
      wake.address = std::string(value);
    } else if (!fast && key == "bit") {
      const auto ms = Milliseconds(value);
      if (!ms || *ms == 0) return {std::nullopt, "--wake: bit= takes 1 to 10000 ms, not '" + shown + "'"};
      wake.bit_ms = *ms;
    } else {
      return {std::nullopt, "--wake=" + std::string(kind) + " has no setting '" + std::string(key) + "'"};
    }
    more = next != std::string_view::npos;
    if (more) rest = rest.substr(next + 1);
  }
  return {wake, {}};
}

std::string WakeOptionHelp() {
  return "  --wake=fast[,low=MS][,high=MS][,start=HEX]\n"
         "                         wake the ECU by fast init (default): low and high\n"
         "                         times (default 23 ms each), then the start request\n"
         "                         as typed, its checksum included (default\n"
         "                         \"81 11 F1 81 04\"; quote it for the spaces).\n"
         "  --wake=5baud[,address=HEX][,bit=MS], --wake=5baud:HEX[,bit=MS]\n"
         "                         wake the ECU by 5-baud init at the address (default\n"
         "                         33) with the bit time (default 200 ms).\n"
         "  --wake=none            no wake-up.\n";
}

}  // namespace app
