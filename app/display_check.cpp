#include "app/display_check.h"

#include <cstdlib>

namespace app {

std::optional<std::string> ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> NoDisplayReason(const EnvironmentReader& env) {
  auto set = [&](const char* name) {
    const auto value = env(name);
    return value && !value->empty();
  };
  const std::string platform = env("QT_QPA_PLATFORM").value_or("");
  // "xcb:offscreen" and the like list fallbacks: the first one decides here.
  const std::string first = platform.substr(0, platform.find(';'));
  const bool x11 = set("DISPLAY");
  const bool wayland = set("WAYLAND_DISPLAY");
  bool found = false;
  if (first.empty()) {
    found = x11 || wayland;
  } else if (first.rfind("xcb", 0) == 0) {
    found = x11;
  } else if (first.rfind("wayland", 0) == 0) {
    found = wayland;
  } else {
    found = true;  // offscreen, minimal, vnc, eglfs ...: no display server needed
  }
  if (found) return std::nullopt;
  return std::string("no display found (DISPLAY and WAYLAND_DISPLAY are not set); --help works "
                     "without one, and QT_QPA_PLATFORM=offscreen runs the window headless");
}

}  // namespace app
