#pragma once
// The serial devices this system has, for the operator to choose from
// ("Port..." in the window): on Linux the USB adapters (ttyUSB, ttyACM) by
// their stable /dev/serial/by-id/ names where udev made them, with the
// adapter's maker, chip and serial number from sysfs, and the built-in
// UARTs (ttyS) that have a UART behind them (the 8250 driver makes ttyS0 to
// ttyS31 whether or not one is there); on Windows the COM ports with their
// friendly names. One file per system, chosen by CMake: nothing is opened.

#include <string>
#include <vector>

namespace serial {

struct FoundPort {
  std::string path;         // what to open: a /dev/serial/by-id/ name where there is one, else the node; "COM7"
  std::string device;       // the kernel's node ("/dev/ttyUSB0"); on Windows the COM name
  std::string description;  // "FTDI FT232R USB UART, serial A50285BI (USB 0403:6001, ftdi_sio)", "built-in UART 16550A"
  int com_number = 0;       // Windows: the number of "COMn"; 0 elsewhere
};

// Where to look (a fake device tree and sysfs in tests). Not used on
// Windows.
struct PortDiscoveryRoots {
  std::string dev = "/dev";
  std::string sysfs = "/sys";
};

// USB adapters first, then the built-in UARTs, each in the order of their
// numbers.
[[nodiscard]] std::vector<FoundPort> FindSerialPorts(const PortDiscoveryRoots& roots = {});

}  // namespace serial
