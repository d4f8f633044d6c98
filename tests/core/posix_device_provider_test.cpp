#include <gtest/gtest.h>

#include "core/posix_serial_device.h"

namespace core {
namespace {

TEST(PosixDeviceProvider, MapsComNumbersToTtys) {
  PosixDeviceProvider provider({{7, "/dev/ttyUSB0"}});
  provider.SetPath(3, "/tmp/kline-pty");
  struct Case {
    const char* comm_port;
    const char* path;  // nullptr: no device
  };
  const Case cases[] = {
      {"\\\\.\\COM1", "/dev/ttyS0"},   {"\\\\.\\COM2", "/dev/ttyS1"},     {"COM12", "/dev/ttyS11"},
      {"\\\\.\\COM7", "/dev/ttyUSB0"}, {"\\\\.\\COM3", "/tmp/kline-pty"}, {"\\\\.\\COM0", nullptr},
      {"\\\\.\\COM-1", nullptr},       {"\\\\.\\COMx", nullptr},          {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comm_port);
    auto device = provider.DeviceFor(c.comm_port);
    if (c.path == nullptr) {
      EXPECT_EQ(device, nullptr);
    } else {
      auto* posix = dynamic_cast<PosixSerialDevice*>(device.get());
      ASSERT_NE(posix, nullptr);
      EXPECT_EQ(posix->path(), c.path);
    }
  }
}

TEST(ParsePortOverride, AcceptsNumberEqualsPathAndExplainsJunk) {
  struct Case {
    const char* text;
    int number;  // 0: rejected
    const char* path;
  };
  const Case cases[] = {
      {"2=/dev/ttyUSB0", 2, "/dev/ttyUSB0"},
      {"12=/dev/pts/3", 12, "/dev/pts/3"},
      {"1=a=b", 1, "a=b"},
      {"/dev/ttyUSB0", 0, nullptr},
      {"=/dev/ttyUSB0", 0, nullptr},
      {"0=/dev/ttyS0", 0, nullptr},
      {"-1=/dev/ttyS0", 0, nullptr},
      {"+2=/dev/ttyS0", 0, nullptr},
      {"2 =/dev/ttyS0", 0, nullptr},
      {"x=/dev/ttyS0", 0, nullptr},
      {"99999999999=/dev/ttyS0", 0, nullptr},
      {"2=", 0, nullptr},
      {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PortOverrideParse parsed = ParsePortOverride(c.text);
    if (c.number == 0) {
      EXPECT_FALSE(parsed.value.has_value());
      EXPECT_FALSE(parsed.error.empty());
    } else {
      ASSERT_TRUE(parsed.value.has_value()) << parsed.error;
      EXPECT_EQ(parsed.value->number, c.number);
      EXPECT_EQ(parsed.value->path, c.path);
      EXPECT_TRUE(parsed.error.empty());
    }
  }
}

}  // namespace
}  // namespace core
