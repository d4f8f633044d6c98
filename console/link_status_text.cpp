#include "console/link_status_text.h"

#include "serial/comm32.h"

namespace console {

std::string PortOpenStatus(const std::string& comm_port, const std::string& device,
                           std::uint32_t baud_rate) {
  std::string text = "Port open: " + comm_port;
  if (!device.empty() && device != comm_port) text += " = " + device;
  return text + ", " + std::to_string(baud_rate) + " baud";
}

std::string PortClosedStatus(const std::string& comm_port) { return "Port closed: " + comm_port; }

std::string PortLostStatus(const std::string& device, int os_error) {
  return "error: port lost: " + serial::OpenFailureDetail(device, os_error);
}

}  // namespace console
