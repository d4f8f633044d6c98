#include "serial/port_holders.h"

#include <string_view>

namespace serial {

namespace {

// What usually grabs a K-line adapter on a Linux desktop, and the fix.
struct KnownGrabber {
  std::string_view name;
  std::string_view fix;
};

constexpr KnownGrabber kKnownGrabbers[] = {
    {"ModemManager",
     "ModemManager probes serial adapters for modems: stop it (sudo systemctl stop ModemManager) "
     "or install the package's udev rule, which tells it to leave K-line adapters alone"},
    {"brltty",
     "brltty takes USB serial adapters for braille displays: without a braille display, remove it "
     "(sudo apt remove brltty)"},
    {"gpsd",
     "gpsd takes serial ports for GPS receivers: stop it (sudo systemctl stop gpsd.socket gpsd)"},
};

}  // namespace

namespace {

// "cat (pid 9), gpsd (pid 77) and brltty (pid 812)".
std::string Names(const std::vector<PortHolder>& holders) {
  std::string text;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) text += (i + 1 == holders.size()) ? " and " : ", ";
    text += holders[i].name + " (pid " + std::to_string(holders[i].pid) + ")";
  }
  return text;
}

}  // namespace

std::vector<PortHolder> FindPortHolders(const std::string& device_path, const ProcView& view) {
  return SearchPortHolders(device_path, view).holders;
}

std::string DescribeFarEnds(const std::string& device_path, const std::vector<PortHolder>& far_ends) {
  if (far_ends.empty()) return {};
  return Names(far_ends) + (far_ends.size() == 1 ? " holds" : " hold") + " the master of " + device_path +
         " as well: the far end of the pseudo-terminal, not another reader";
}

std::string DescribeUncheckedHolders(const std::string& device_path, int unchecked) {
  if (unchecked <= 0) return {};
  return "the open files of " + std::to_string(unchecked) + (unchecked == 1 ? " process" : " processes") +
         " of other users could not be read: " + (unchecked == 1 ? "it" : "one of them") + " may hold " + device_path +
         " (run as root to see them all)";
}

std::string DescribePortHolders(const std::string& device_path, const std::vector<PortHolder>& holders) {
  if (holders.empty()) return {};
  std::string text = device_path + " is also open in " + Names(holders);
  bool any_known = false;
  for (const KnownGrabber& grabber : kKnownGrabbers) {
    bool listed = false;
    for (const PortHolder& h : holders) listed = listed || h.name == grabber.name;
    if (!listed) continue;
    text += any_known ? "; " : ": ";
    text += grabber.fix;
    any_known = true;
  }
  if (!any_known) text += holders.size() == 1 ? ": close it and open the port again"
                                              : ": close them and open the port again";
  return text;
}

}  // namespace serial
