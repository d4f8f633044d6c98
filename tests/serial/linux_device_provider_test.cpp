#include <gtest/gtest.h>

#include "serial/linux_serial_device.h"

namespace serial {
namespace {

TEST(LinuxDeviceProvider, MapsComNumbersToTtys) {
  LinuxDeviceProvider provider({{7, "/dev/ttyUSB0"}});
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
      auto* posix = dynamic_cast<LinuxSerialDevice*>(device.get());
      ASSERT_NE(posix, nullptr);
      EXPECT_EQ(posix->path(), c.path);
    }
  }
}

}  // namespace
}  // namespace serial
