// Systems without a /proc tree to search: no holders are found, and the
// exclusive open is all that guards the port.
#include "serial/port_holders.h"

namespace serial {

PortHolderSearch SearchPortHolders(const std::string&, const ProcView&) { return {}; }

}  // namespace serial
