// Systems without POSIX device nodes: the node is taken as there; the open
// tells the rest.
#include "serial/port_check.h"

namespace serial {

DeviceNode InspectDeviceNode(const std::string& path, const std::string&, const ProcView&) {
  DeviceNode n;
  n.exists = n.is_char = n.may_open = n.is_tty = true;
  n.resolved = path;
  return n;
}

}  // namespace serial
