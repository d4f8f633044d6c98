// The COM ports Windows knows: the Ports class of SetupAPI, with each
// port's friendly name ("USB Serial Port (COM7)") and its PortName value,
// and any port named only in the registry's SERIALCOMM map (Wine keeps its
// mapped ports there).
#include <windows.h>
// After windows.h.
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <string>

#include "serial/port_discovery.h"

namespace serial {
namespace {

// The Ports (COM and LPT) device setup class, GUID_DEVCLASS_PORTS.
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

// 7 for "COM7"; 0 for anything else (LPT1, "COM", "COM7x").
int ComNumber(const std::string& name) {
  if (name.size() < 4 || name.compare(0, 3, "COM") != 0 || name.size() > 6) return 0;
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// A REG_SZ value of an open key, or empty.
std::string StringValue(HKEY key, const wchar_t* name) {
  wchar_t buffer[256] = {};
  DWORD size = sizeof buffer - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  return Utf8(buffer);
}

void FromSetupApi(std::map<int, FoundPort>& ports) {
  HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::string name = StringValue(key, L"PortName");
    RegCloseKey(key);
    const int number = ComNumber(name);
    if (number == 0) continue;  // a printer port
    wchar_t friendly[256] = {};
    std::string description;
    if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(friendly),
                                          sizeof friendly - sizeof(wchar_t), nullptr)) {
      description = Utf8(friendly);
    }
    ports[number] = FoundPort{name, name, description.empty() ? name : description, number};
  }
  SetupDiDestroyDeviceInfoList(set);
}

void FromSerialComm(std::map<int, FoundPort>& ports) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    wchar_t value_name[256] = {};
    DWORD name_size = static_cast<DWORD>(std::size(value_name));
    wchar_t data[64] = {};
    DWORD data_size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG r =
        RegEnumValueW(key, i, value_name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::string name = Utf8(data);
    const int number = ComNumber(name);
    if (number == 0 || ports.count(number) != 0) continue;
    // The kernel's device name ("\Device\Serial0") says what stands behind it.
    ports[number] = FoundPort{name, name, name + " (" + Utf8(value_name) + ")", number};
  }
  RegCloseKey(key);
}

}  // namespace

std::vector<FoundPort> FindSerialPorts(const PortDiscoveryRoots&) {
  std::map<int, FoundPort> by_number;
  FromSetupApi(by_number);
  FromSerialComm(by_number);
  std::vector<FoundPort> ports;
  for (auto& [number, port] : by_number) ports.push_back(std::move(port));
  return ports;
}

}  // namespace serial
