#pragma once
// Whether the window system can show a window at all, looked at before Qt
// starts: without a display, or with one named that nothing answers, Qt
// aborts with a message about reinstalling the application. No Qt.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// Reads an environment variable; nullopt when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// Where a display server listens, as its variable names it.
struct DisplayEndpoint {
  enum class Kind { kUnixSocket, kTcp } kind = Kind::kUnixSocket;
  std::string path;             // kUnixSocket: the socket's path
  bool try_abstract = false;    // kUnixSocket: Linux X servers also listen on "\0" + path
  std::string host;             // kTcp
  int port = 0;                 // kTcp
};

// The X server a DISPLAY names: ":0", "unix:0.1", "unix/:2" on the local
// socket /tmp/.X11-unix/X<n>; "host:10.0", "tcp/host:0" on TCP port 6000 + n.
// nullopt for forms not judged here (IPv6, DECnet, a socket path before the
// colon): Qt is then left to try.
[[nodiscard]] std::optional<DisplayEndpoint> X11Endpoint(std::string_view display);

// The Wayland compositor's socket: WAYLAND_DISPLAY itself when it is a path,
// else in XDG_RUNTIME_DIR; nullopt without either.
[[nodiscard]] std::optional<DisplayEndpoint> WaylandEndpoint(std::string_view name,
                                                            const std::optional<std::string>& runtime_dir);

// Connects to an endpoint and hangs up at once (a display server takes that
// as a client that left). The system's words for the failure ("Connection
// refused"), or nullopt when something answered. A TCP display gets two
// seconds.
using EndpointProbe = std::function<std::optional<std::string>(const DisplayEndpoint&)>;
[[nodiscard]] std::optional<std::string> ConnectFailure(const DisplayEndpoint& endpoint);

// Why no window can be shown (one line, for the operator), or nullopt when a
// display may be there. Judged from QT_QPA_PLATFORM, DISPLAY and
// WAYLAND_DISPLAY: a platform chosen by name that needs no display
// (offscreen, minimal, vnc ...) always works; xcb needs DISPLAY, wayland
// WAYLAND_DISPLAY; the default takes either. A display that is set is asked
// through `probe`; one that does not answer counts as none. Windows and
// macOS always have their window system: nullopt there.
[[nodiscard]] std::optional<std::string> NoDisplayReason(const EnvironmentReader& env,
                                                         const EndpointProbe& probe = ConnectFailure);

// The process environment.
[[nodiscard]] std::optional<std::string> ProcessEnvironment(const char* name);

}  // namespace app
