// The ttys sysfs knows (/sys/class/tty), matched with the device tree's
// nodes and its /dev/serial/by-id/ links.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>

#include "serial/port_check.h"
#include "serial/port_discovery.h"

namespace serial {
namespace {

namespace fs = std::filesystem;

// The families listed, in their order: USB adapters, then built-in UARTs.
constexpr std::string_view kFamilies[] = {"ttyUSB", "ttyACM", "ttyS"};

// The family's place and the number after it ("ttyUSB12" -> 0, 12); none
// for any other tty.
bool FamilyOf(const std::string& name, std::size_t& family, long& number) {
  for (std::size_t f = 0; f < std::size(kFamilies); ++f) {
    const std::string_view prefix = kFamilies[f];
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6) continue;
    family = f;
    number = std::strtol(digits.c_str(), nullptr, 10);
    return true;
  }
  return false;
}

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// The 8250 driver's UART types (serial_core.h's PORT_ numbers) as the
// operator knows them; 0 is "no UART there".
std::string UartName(const std::string& type) {
  static const std::map<std::string, std::string> kNames = {
      {"1", "8250"},   {"2", "16450"},   {"3", "16550"}, {"4", "16550A"},   {"5", "Cirrus"},
      {"6", "16650"},  {"7", "16650V2"}, {"8", "16750"}, {"9", "Startech"}, {"10", "16C950/954"},
      {"11", "16654"}, {"12", "16850"},  {"13", "RSA"},
  };
  const auto it = kNames.find(type);
  return it != kNames.end() ? it->second : "type " + type;
}

// A ttyS with a UART behind it says its type in sysfs; one without says 0.
bool HasUart(const fs::path& class_dir, std::string& type) {
  type = FirstLine(class_dir / "type");
  return !type.empty() && type != "0";
}

std::string DescribeUsb(const UsbAdapter& a) {
  std::string text = a.manufacturer;
  if (!a.product.empty()) text += (text.empty() ? "" : " ") + a.product;
  if (text.empty()) text = "USB serial adapter";
  if (!a.serial.empty()) text += ", serial " + a.serial;
  text += " (USB " + a.vendor_id + ":" + a.product_id;
  if (!a.driver.empty()) text += ", " + a.driver;
  return text + ")";
}

// tty name -> its /dev/serial/by-id/ link (the first by name).
std::map<std::string, std::string> StableNames(const fs::path& dev) {
  std::map<std::string, std::string> names;
  std::error_code ec;
  const fs::path by_id = dev / "serial" / "by-id";
  std::vector<fs::path> links;
  for (const fs::directory_entry& entry : fs::directory_iterator(by_id, ec)) links.push_back(entry.path());
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) {
    std::error_code link_ec;
    if (!fs::is_symlink(link, link_ec)) continue;
    const fs::path target = fs::read_symlink(link, link_ec);
    if (link_ec) continue;
    names.emplace(target.filename().string(), link.string());  // the first stays
  }
  return names;
}

}  // namespace

std::vector<FoundPort> FindSerialPorts(const PortDiscoveryRoots& roots) {
  struct Entry {
    std::size_t family;
    long number;
    FoundPort port;
  };
  std::vector<Entry> found;
  const fs::path dev(roots.dev);
  const std::map<std::string, std::string> stable = StableNames(dev);
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(roots.sysfs) / "class" / "tty", ec)) {
    const std::string name = entry.path().filename().string();
    std::size_t family = 0;
    long number = 0;
    if (!FamilyOf(name, family, number)) continue;
    std::error_code node_ec;
    const fs::path node = dev / name;
    if (!fs::exists(node, node_ec)) continue;  // no node to open
    FoundPort port;
    port.device = node.string();
    if (kFamilies[family] == "ttyS") {
      std::string type;
      if (!HasUart(entry.path(), type)) continue;
      port.description = "built-in UART " + UartName(type);
    } else {
      const UsbAdapter adapter = ReadUsbAdapter(name, roots.sysfs);
      port.description = adapter.usb ? DescribeUsb(adapter) : "USB serial adapter";
    }
    const auto link = stable.find(name);
    port.path = link != stable.end() ? link->second : port.device;
    found.push_back({family, number, std::move(port)});
  }
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    return a.family != b.family ? a.family < b.family : a.number < b.number;
  });
  std::vector<FoundPort> ports;
  for (Entry& e : found) ports.push_back(std::move(e.port));
  return ports;
}

}  // namespace serial
