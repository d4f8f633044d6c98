#pragma once
// Whether the window system can show a window at all, looked at before Qt
// starts: without a display Qt aborts with a message about reinstalling the
// application. No Qt.

#include <functional>
#include <optional>
#include <string>

namespace app {

// Reads an environment variable; nullopt when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// Why no window can be shown (one line, for the operator), or nullopt when a
// display may be there. Judged from QT_QPA_PLATFORM, DISPLAY and
// WAYLAND_DISPLAY: a platform chosen by name that needs no display
// (offscreen, minimal, vnc ...) always works; xcb needs DISPLAY, wayland
// WAYLAND_DISPLAY; the default takes either.
[[nodiscard]] std::optional<std::string> NoDisplayReason(const EnvironmentReader& env);

// The process environment.
[[nodiscard]] std::optional<std::string> ProcessEnvironment(const char* name);

}  // namespace app
