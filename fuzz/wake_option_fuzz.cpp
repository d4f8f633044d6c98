// --wake= text through its parser: whatever the text, it gives a wake-up or
// a reason, and a wake-up it gives holds only what a wake-up can use.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/wake_option.h"
#include "core/hex_codec.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const app::WakeOptionParse parsed = app::ParseWakeOption(text);
  FUZZ_CHECK(parsed.value.has_value() != !parsed.error.empty());
  if (!parsed.value) return 0;
  const app::WakeOption& w = *parsed.value;
  FUZZ_CHECK(w.low_ms >= 0 && w.low_ms <= app::kMaxWakeOptionMs);
  FUZZ_CHECK(w.high_ms >= 0 && w.high_ms <= app::kMaxWakeOptionMs);
  FUZZ_CHECK(w.bit_ms >= 1 && w.bit_ms <= app::kMaxWakeOptionMs);
  const auto start = core::ConvertHexText(w.start_request);
  FUZZ_CHECK(start && !start->empty());
  const auto address = core::ConvertHexText(w.address);
  FUZZ_CHECK(address && address->size() == 1);
  return 0;
}
