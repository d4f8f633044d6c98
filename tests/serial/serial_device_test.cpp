#include "serial/serial_device.h"

#include <gtest/gtest.h>

namespace serial {
namespace {

TEST(ComPortNumber, ReadsTheNumberOfADeviceName) {
  struct Case {
    const char* name;
    int number;
  };
  const Case cases[] = {
      {"\\\\.\\COM2", 2},
      {"COM12", 12},
      {"com3", 3},
      {"\\\\.\\COM0", 0},
      {"COM007", 7},
      {"\\\\.\\COM2147483647", 2147483647},
      {"\\\\.\\COM-1", -1},
      {"COM", -1},
      {"", -1},
      {"\\\\.\\COM2x", -1},
      {"COM 2", -1},
      {"COM+2", -1},
      {"\\\\.\\COM2147483648", -1},
      {"\\\\.\\COM99999999999999999999", -1},
      {"LPT1", -1},
      {"\\\\.\\", -1},
      {"/dev/ttyS0", -1},
      {"\\\\?\\COM2", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ComPortNumber(c.name), c.number) << c.name;
}

}  // namespace
}  // namespace serial
