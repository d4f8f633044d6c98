#pragma once
// The window's settings as a small text file ("Save settings" and "Load
// settings" in the request list's context menu, --settings=FILE at start),
// so that a session's values can be kept and taken up again. The window
// starts with its own values whatever was saved; only a load changes them.
// No Qt: values are bytes, one character of a control per byte.
//
//   kline-tester settings 1
//   # a comment
//   port = 2
//   map 2 = /dev/ttyUSB0
//   fast-init-low-ms = 23
//   fast-init-high-ms = 23
//   start-request = 81 11 F1 81 04
//   five-baud-address = 33
//   five-baud-bit-ms = 200
//   interval-ms = 60
//   checksum = on
//
// The first line names the format; then one "name = value" a line, blanks
// around the name and the value left out; blank lines and lines beginning
// with "#" are skipped. Every setting may be left out (the control keeps
// its value); none may be given twice. docs/settings.md says it for users.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace console {

inline constexpr const char* kSettingsHeader = "kline-tester settings 1";
// Far more than any settings file: a longer one is no settings file.
inline constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

struct WindowSettings {
  std::optional<std::int32_t> port;               // SpinEdit5
  std::map<int, std::string> devices;             // port number -> device it opens (as --port N=PATH)
  std::optional<std::int32_t> fast_init_low_ms;   // SpinEdit1
  std::optional<std::int32_t> fast_init_high_ms;  // SpinEdit2
  std::optional<std::string> start_request;       // InitDiagS
  std::optional<std::string> five_baud_address;   // AddrINIT
  std::optional<std::int32_t> five_baud_bit_ms;   // SpinEdit4
  std::optional<std::int32_t> interval_ms;        // SpinEdit3
  std::optional<bool> checksum;                   // CheckBox1 "ChS"

  friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

// The file's text for `settings` (the settings that are set, in the order
// above), lines ended by "\n". A text value that cannot be kept on one line
// (a line end or NUL in it) is refused, naming the setting.
[[nodiscard]] core::Result<std::string> SettingsText(const WindowSettings& settings);

// The settings in `text`, or the first line that is wrong and why:
// "line 4: fast-init-low-ms must be a whole number, not 'abc'". Nothing of a
// refused text is to be applied.
[[nodiscard]] core::Result<WindowSettings> ParseSettings(std::string_view text);

// Reads `path` (a regular file of at most kMaxSettingsFileBytes) and parses
// it; the error names the file ("FILE: line 4: ...").
[[nodiscard]] core::Result<WindowSettings> LoadSettingsFile(const std::string& path);

// Writes `settings` to `path`, replacing it in one step (written beside it,
// then renamed over it).
[[nodiscard]] core::Result<void> SaveSettingsFile(const std::string& path, const WindowSettings& settings);

}  // namespace console
