#include "app/display_check.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace app {
namespace {

// "0" or "10.1" -> 0 or 10; nullopt unless digits, optionally "." and digits.
std::optional<int> DisplayNumber(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view number = text.substr(0, dot);
  const std::string_view screen = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  auto digits = [](std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    for (const char c : s) {
      if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
  };
  if (!digits(number) || (dot != std::string_view::npos && !digits(screen))) return std::nullopt;
  return std::atoi(std::string(number).c_str());
}

const char kNoneSet[] = "no display found (DISPLAY and WAYLAND_DISPLAY are not set)";
const char kWhatWorks[] = "; --help works without one, and QT_QPA_PLATFORM=offscreen runs the window headless";

}  // namespace

std::optional<std::string> ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<DisplayEndpoint> X11Endpoint(std::string_view display) {
  std::string_view protocol;
  if (const std::size_t slash = display.find('/'); slash != std::string_view::npos && slash != 0) {
    protocol = display.substr(0, slash);
    display.remove_prefix(slash + 1);
  }
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = display.substr(0, colon);
  const auto number = DisplayNumber(display.substr(colon + 1));
  // "host::0" (DECnet), "::1:0" (IPv6) and "/path/to/socket:0" are left to Qt.
  if (!number || host.find(':') != std::string_view::npos || (!host.empty() && host.front() == '/')) {
    return std::nullopt;
  }
  const bool local = protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"));
  if (local) {
    if (protocol == "unix" && !host.empty()) return std::nullopt;
    DisplayEndpoint endpoint;
    endpoint.kind = DisplayEndpoint::Kind::kUnixSocket;
    endpoint.path = "/tmp/.X11-unix/X" + std::to_string(*number);
    endpoint.try_abstract = true;
    return endpoint;
  }
  if (!protocol.empty() && protocol != "tcp" && protocol != "inet") return std::nullopt;
  if (host.empty()) return std::nullopt;
  DisplayEndpoint endpoint;
  endpoint.kind = DisplayEndpoint::Kind::kTcp;
  endpoint.host = std::string(host);
  endpoint.port = 6000 + *number;
  if (endpoint.port > 65535) return std::nullopt;
  return endpoint;
}

std::optional<DisplayEndpoint> WaylandEndpoint(std::string_view name, const std::optional<std::string>& runtime_dir) {
  DisplayEndpoint endpoint;
  endpoint.kind = DisplayEndpoint::Kind::kUnixSocket;
  if (!name.empty() && name.front() == '/') {
    endpoint.path = std::string(name);
  } else if (runtime_dir && !runtime_dir->empty()) {
    endpoint.path = *runtime_dir + "/" + std::string(name);
  } else {
    return std::nullopt;
  }
  return endpoint;
}

std::optional<std::string> NoDisplayReason(const EnvironmentReader& env, const EndpointProbe& probe) {
#if defined(_WIN32) || defined(__APPLE__)
  // The window system is part of the system: there is nothing to find.
  (void)env;
  (void)probe;
  return std::nullopt;
#else
  auto set = [&](const char* name) -> std::optional<std::string> {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  const std::string platform = env("QT_QPA_PLATFORM").value_or("");
  // "xcb:offscreen" and the like list fallbacks: the first one decides here.
  const std::string first = platform.substr(0, platform.find(';'));
  const bool any = first.empty();
  const bool x11_platform = any || first.rfind("xcb", 0) == 0;
  const bool wayland_platform = any || first.rfind("wayland", 0) == 0;
  if (!x11_platform && !wayland_platform) return std::nullopt;  // offscreen, minimal, vnc, eglfs ...

  const auto display = x11_platform ? set("DISPLAY") : std::nullopt;
  const auto wayland = wayland_platform ? set("WAYLAND_DISPLAY") : std::nullopt;
  // A compositor that handed over its connection needs no socket to be found.
  if (wayland_platform && set("WAYLAND_SOCKET")) return std::nullopt;
  if (!display && !wayland) return std::string(kNoneSet) + kWhatWorks;

  std::vector<std::string> unreachable;
  auto ask = [&](const char* name, const std::string& value, const std::optional<DisplayEndpoint>& endpoint) {
    if (!endpoint) return true;  // a form not judged here: Qt may know it
    const auto failure = probe(*endpoint);
    if (!failure) return true;
    unreachable.push_back(std::string(name) + "=" + value + " (" + *failure + ")");
    return false;
  };
  if (display && ask("DISPLAY", *display, X11Endpoint(*display))) return std::nullopt;
  if (wayland && ask("WAYLAND_DISPLAY", *wayland, WaylandEndpoint(*wayland, env("XDG_RUNTIME_DIR")))) {
    return std::nullopt;
  }
  std::string reason = "cannot reach the display " + unreachable.front();
  for (std::size_t i = 1; i < unreachable.size(); ++i) reason += " nor " + unreachable[i];
  return reason + kWhatWorks;
#endif
}

}  // namespace app
