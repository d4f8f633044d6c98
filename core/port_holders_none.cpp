// Systems without a /proc tree to search: no holders are found, and the
// exclusive open is all that guards the port.
#include "core/port_holders.h"

namespace core {

std::vector<PortHolder> FindPortHolders(const std::string&, const ProcView&) { return {}; }

}  // namespace core
