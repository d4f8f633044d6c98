#include "console/spin_value.h"

#include <limits>

#include "core/decimal_text.h"

namespace console {

std::int32_t SpinValueOf(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto magnitude = core::ParseDecimalDigits(text);
  if (!magnitude) return 0;
  // The negative end holds one more value than the positive one.
  const std::int64_t value = negative ? -static_cast<std::int64_t>(*magnitude) : *magnitude;
  if (value < std::numeric_limits<std::int32_t>::min()) return 0;
  if (value > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(value);
}

std::int32_t SteppedSpinValue(std::int32_t value, int steps) {
  const std::int64_t next = static_cast<std::int64_t>(value) + steps;
  if (next > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (next < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(next);
}

}  // namespace console
