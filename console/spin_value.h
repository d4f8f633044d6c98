#pragma once
// What a spin edit's text is worth. The spin edits of the window have no
// limits: any 32-bit whole number is kept, negative ones included, and a text
// that is not one (empty, a lone sign, a decimal point, junk, too large)
// reads as 0 without a message. No Qt here.

#include <cstdint>
#include <string_view>

namespace console {

// An optional "+" or "-" followed by decimal digits only, within the 32-bit
// signed range; anything else gives 0.
[[nodiscard]] std::int32_t SpinValueOf(std::string_view text);

// The value `steps` away from `value`, held at the ends of the 32-bit range
// rather than wrapping round to the other sign.
[[nodiscard]] std::int32_t SteppedSpinValue(std::int32_t value, int steps);

}  // namespace console
