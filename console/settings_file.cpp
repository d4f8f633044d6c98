#include "console/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/whole_file.h"
#include "core/decimal_text.h"

namespace console {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPort = "port";
constexpr const char* kMap = "map";
constexpr const char* kLow = "fast-init-low-ms";
constexpr const char* kHigh = "fast-init-high-ms";
constexpr const char* kStart = "start-request";
constexpr const char* kAddress = "five-baud-address";
constexpr const char* kBit = "five-baud-bit-ms";
constexpr const char* kInterval = "interval-ms";
constexpr const char* kChecksum = "checksum";

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A whole number in 32 bits, as a spin edit holds it: an optional sign and
// digits.
std::optional<std::int32_t> WholeNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Shown in a message: at most 40 characters of what the file holds.
std::string Shown(std::string_view value) {
  std::string shown(value.substr(0, 40));
  if (value.size() > 40) shown += "...";
  return shown;
}

bool OnOneLine(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

core::Error At(std::size_t line, const std::string& why) { return {"line " + std::to_string(line) + ": " + why, 0}; }

}  // namespace

core::Result<std::string> SettingsText(const WindowSettings& s) {
  std::string text = std::string(kSettingsHeader) + "\n";
  const auto number = [&](const char* name, const std::optional<std::int32_t>& v) {
    if (v) text += std::string(name) + " = " + std::to_string(*v) + "\n";
  };
  number(kPort, s.port);
  for (const auto& [port, device] : s.devices) {
    if (device.empty() || !OnOneLine(device) || Trim(device) != device) {
      return core::Error{"the device of port " + std::to_string(port) + " cannot be kept in a settings file", 0};
    }
    text += std::string(kMap) + " " + std::to_string(port) + " = " + device + "\n";
  }
  number(kLow, s.fast_init_low_ms);
  number(kHigh, s.fast_init_high_ms);
  for (const auto& [name, value] : {std::pair{kStart, &s.start_request}, std::pair{kAddress, &s.five_baud_address}}) {
    if (!*value) continue;
    // Blanks around a value are not kept: a request's spaces mean nothing.
    if (!OnOneLine(**value)) return core::Error{std::string(name) + " holds a line end and cannot be kept", 0};
    text += std::string(name) + " = " + std::string(Trim(**value)) + "\n";
  }
  number(kBit, s.five_baud_bit_ms);
  number(kInterval, s.interval_ms);
  if (s.checksum) text += std::string(kChecksum) + " = " + (*s.checksum ? "on" : "off") + "\n";
  return text;
}

core::Result<WindowSettings> ParseSettings(std::string_view text) {
  WindowSettings s;
  std::size_t line_number = 0;
  std::vector<std::string> seen;
  while (!text.empty() || line_number == 0) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) return At(line_number, "holds a NUL byte: no settings file");
    if (line_number == 1) {
      if (line != kSettingsHeader) {
        return At(1,
                  std::string("not a kline-tester settings file (its first line must be \"") + kSettingsHeader + "\")");
      }
      continue;
    }
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) return At(line_number, "expected \"name = value\", not '" + Shown(trimmed) + "'");
    const std::string name(Trim(trimmed.substr(0, eq)));
    const std::string_view value = Trim(trimmed.substr(eq + 1));
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      return At(line_number, "'" + Shown(name) + "' is given twice");
    }
    seen.push_back(name);
    const auto whole = [&](std::optional<std::int32_t>& field) -> std::optional<core::Error> {
      field = WholeNumber(value);
      if (!field) return At(line_number, name + " must be a whole number, not '" + Shown(value) + "'");
      return std::nullopt;
    };
    std::optional<core::Error> error;
    if (name == kPort) {
      error = whole(s.port);
    } else if (name == kLow) {
      error = whole(s.fast_init_low_ms);
    } else if (name == kHigh) {
      error = whole(s.fast_init_high_ms);
    } else if (name == kBit) {
      error = whole(s.five_baud_bit_ms);
    } else if (name == kInterval) {
      error = whole(s.interval_ms);
    } else if (name == kStart) {
      s.start_request = std::string(value);
    } else if (name == kAddress) {
      s.five_baud_address = std::string(value);
    } else if (name == kChecksum) {
      if (value == "on") {
        s.checksum = true;
      } else if (value == "off") {
        s.checksum = false;
      } else {
        error = At(line_number, "checksum must be on or off, not '" + Shown(value) + "'");
      }
    } else if (name.rfind(std::string(kMap) + " ", 0) == 0) {
      const auto number = core::ParseDecimalDigits(Trim(std::string_view(name).substr(std::strlen(kMap) + 1)));
      if (!number || *number < 1 || *number > static_cast<std::uint32_t>(INT_MAX)) {
        error = At(line_number, "expected \"map N = DEVICE\" with a port number from 1 up, not '" + Shown(name) + "'");
      } else if (value.empty()) {
        error = At(line_number, "no device after '=' for port " + std::to_string(*number));
      } else {
        s.devices[static_cast<int>(*number)] = std::string(value);
      }
    } else {
      error = At(line_number, "unknown setting '" + Shown(name) + "'");
    }
    if (error) return *error;
  }
  return s;
}

core::Result<WindowSettings> LoadSettingsFile(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return core::Error{"cannot open " + path + ": " + ec.message(), ec.value()};
  if (!fs::is_regular_file(status)) return core::Error{"cannot open " + path + ": not a regular file", 0};
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return core::Error{"cannot open " + path + ": " + ec.message(), ec.value()};
  if (size > kMaxSettingsFileBytes) return core::Error{path + ": too large for a settings file", 0};
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Error{"cannot open " + path + ": " + std::strerror(errno), errno};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return core::Error{"cannot read " + path, 0};
  core::Result<WindowSettings> parsed = ParseSettings(text);
  if (!parsed.ok()) return core::Error{path + ": " + parsed.error().message, 0};
  return parsed;
}

core::Result<void> SaveSettingsFile(const std::string& path, const WindowSettings& settings) {
  const core::Result<std::string> text = SettingsText(settings);
  if (!text.ok()) return text.error();
  return core::WriteWholeFile(path, text.value());
}

}  // namespace console
