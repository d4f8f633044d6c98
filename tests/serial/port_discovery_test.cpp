// The serial devices found in a device tree and a sysfs laid out in a
// temporary folder as Linux lays them out.
#include "serial/port_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace serial {
namespace {

namespace fs = std::filesystem;

class FakeSystem : public ::testing::Test {
 protected:
  kline_test::TempDir dir{"port-discovery"};
  fs::path dev;
  fs::path sys;

  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    dev = fs::path(dir.path()) / "dev";
    sys = fs::path(dir.path()) / "sys";
    fs::create_directories(dev / "serial" / "by-id");
    fs::create_directories(sys / "class" / "tty");
  }
  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }
  // A tty in sysfs with its node in the device tree (a plain file will do:
  // nothing is opened).
  fs::path Tty(const std::string& name, const std::string& device_dir, const std::string& driver) {
    fs::create_directories(sys / device_dir / "tty" / name);
    fs::create_symlink(sys / device_dir / "tty" / name, sys / "class" / "tty" / name);
    fs::create_symlink(sys / device_dir, sys / device_dir / "tty" / name / "device");
    fs::create_directories(sys / "bus" / "drivers" / driver);
    fs::create_symlink(sys / "bus" / "drivers" / driver, sys / device_dir / "driver");
    Write(dev / name, "");
    return sys / device_dir / "tty" / name;
  }
  void UsbDevice(const std::string& usb_dir, const std::string& vendor, const std::string& product_id,
                 const std::string& maker, const std::string& product, const std::string& serial) {
    Write(sys / usb_dir / "idVendor", vendor);
    Write(sys / usb_dir / "idProduct", product_id);
    if (!maker.empty()) Write(sys / usb_dir / "manufacturer", maker);
    if (!product.empty()) Write(sys / usb_dir / "product", product);
    if (!serial.empty()) Write(sys / usb_dir / "serial", serial);
  }
  std::vector<FoundPort> Find() const { return FindSerialPorts({dev.string(), sys.string()}); }
};

TEST_F(FakeSystem, AdaptersByTheirStableNamesThenUartsThatAreThere) {
  Tty("ttyUSB1", "devices/pci0/usb1/1-3/1-3:1.0/ttyUSB1", "ch341");
  UsbDevice("devices/pci0/usb1/1-3", "1a86", "7523", "", "USB Serial", "");
  Tty("ttyUSB0", "devices/pci0/usb1/1-2/1-2:1.0/ttyUSB0", "ftdi_sio");
  UsbDevice("devices/pci0/usb1/1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
  fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  Tty("ttyACM0", "devices/pci0/usb1/1-4/1-4:1.0/tty/ttyACM0", "cdc_acm");
  UsbDevice("devices/pci0/usb1/1-4", "2341", "0043", "Arduino (www.arduino.cc)", "", "7583");
  fs::create_symlink("../../ttyACM0", dev / "serial/by-id/usb-Arduino__www.arduino.cc__7583-if00");
  Write(Tty("ttyS0", "devices/pnp0/00:01", "serial") / "type", "4");
  Write(Tty("ttyS10", "devices/platform/serial8250/ttyS10dev", "serial8250") / "type", "4");
  Write(Tty("ttyS1", "devices/platform/serial8250/ttyS1dev", "serial8250") / "type", "0");  // no UART there
  Tty("ttyUSB7", "devices/pci0/usb1/1-9/1-9:1.0/ttyUSB7", "pl2303");                        // unplugged: sysfs only
  fs::remove(dev / "ttyUSB7");
  Tty("ttyprintk", "devices/virtual/tty/ttyprintk", "none");  // not a serial port
  Tty("tty1", "devices/virtual/tty/tty1", "none");

  const std::vector<FoundPort> ports = Find();
  std::vector<std::string> paths;
  for (const FoundPort& p : ports) paths.push_back(p.path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       (dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string(),
                       (dev / "ttyUSB1").string(),
                       (dev / "serial/by-id/usb-Arduino__www.arduino.cc__7583-if00").string(),
                       (dev / "ttyS0").string(),
                       (dev / "ttyS10").string(),
                   }));
  ASSERT_EQ(ports.size(), 5u);
  EXPECT_EQ(ports[0].device, (dev / "ttyUSB0").string());
  EXPECT_EQ(ports[0].description, "FTDI FT232R USB UART, serial A50285BI (USB 0403:6001, ftdi_sio)");
  EXPECT_EQ(ports[1].description, "USB Serial (USB 1a86:7523, ch341)");
  EXPECT_EQ(ports[2].description, "Arduino (www.arduino.cc), serial 7583 (USB 2341:0043, cdc_acm)");
  EXPECT_EQ(ports[3].description, "built-in UART 16550A");
  for (const FoundPort& p : ports) EXPECT_EQ(p.com_number, 0);
}

TEST_F(FakeSystem, NothingThereIsAnEmptyList) {
  EXPECT_TRUE(Find().empty());
  EXPECT_TRUE(
      FindSerialPorts({(fs::path(dir.path()) / "none").string(), (fs::path(dir.path()) / "none").string()}).empty());
}

}  // namespace
}  // namespace serial
