// Systems without POSIX device nodes: the node is taken as there; the open
// tells the rest.
#include "serial/port_check.h"

namespace serial {

DeviceNode InspectDeviceNode(const std::string& path) {
  DeviceNode n;
  n.exists = n.is_char = n.may_open = true;
  n.resolved = path;
  return n;
}

}  // namespace serial
