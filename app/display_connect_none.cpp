// Where the window system is part of the system there is no display server
// to connect to.

#include "app/display_check.h"

namespace app {

std::optional<std::string> ConnectFailure(const DisplayEndpoint&) { return std::nullopt; }

}  // namespace app
