#include <gtest/gtest.h>

#include "core/decimal_text.h"

namespace core {
namespace {

TEST(ParseDecimalDigits, DigitsOnlyUpToThirtyTwoBits) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {
      {"0", 0u},          {"007", 7u},         {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {"", std::nullopt}, {"+1", std::nullopt}, {"-1", std::nullopt},        {" 1", std::nullopt},
      {"1 ", std::nullopt}, {"1a", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimalDigits(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace core
