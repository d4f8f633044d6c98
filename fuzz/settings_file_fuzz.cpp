// Settings file bytes through the parser: any bytes give settings or a
// refusal that names a line of the text; settings that parse write a text
// that parses back to the same settings.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/settings_file.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const core::Result<console::WindowSettings> parsed = console::ParseSettings(text);
  if (!parsed.ok()) {
    FUZZ_CHECK(parsed.error().message.rfind("line ", 0) == 0);
    return 0;
  }
  const core::Result<std::string> written = console::SettingsText(parsed.value());
  if (!written.ok()) return 0;  // a value the format cannot hold on one line
  const core::Result<console::WindowSettings> again = console::ParseSettings(written.value());
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value() == parsed.value());
  return 0;
}
