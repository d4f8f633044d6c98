#pragma once
// The texts of the application's default error box. No Qt.

#include <string>
#include <string_view>

namespace console {

// The application's title from the program file's path: the name without
// its folder, cut at its first full stop, every letter after the first in
// lower case; the first stays as it stands ("/opt/KLine-Tester.bin" gives
// "Kline-tester", "kline-tester" stays "kline-tester").
[[nodiscard]] std::string ApplicationTitle(std::string_view program_path);

// The message as the box shows it: a full stop appended when its last
// character sorts after the full stop (a letter or digit, not a closing
// bracket, an exclamation mark or a blank).
[[nodiscard]] std::string ErrorBoxText(std::string_view message);

}  // namespace console
