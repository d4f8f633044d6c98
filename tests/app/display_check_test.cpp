// Whether the program finds a display before Qt starts: the variables, the
// endpoints they name, and a real connect to sockets made here.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/display_check.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/temp_dir.h"
#endif

namespace app {
namespace {

using Environment = std::map<std::string, std::string>;

EnvironmentReader Reader(const Environment& env) {
  return [env](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

#if defined(_WIN32) || defined(__APPLE__)

TEST(NoDisplay, TheSystemsOwnWindowSystemIsAlwaysThere) {
  EXPECT_FALSE(NoDisplayReason(Reader({}), [](const DisplayEndpoint&) { return std::string("refused"); }));
  EXPECT_FALSE(NoDisplayReason(Reader({{"QT_QPA_PLATFORM", "xcb"}})));
}

#else

constexpr std::string_view kWhatWorks =
    "; --help works without one, and QT_QPA_PLATFORM=offscreen runs the window headless";

// A probe for which every endpoint answers, or none.
std::optional<std::string> Answers(const DisplayEndpoint&) { return std::nullopt; }
std::optional<std::string> Refuses(const DisplayEndpoint&) { return std::string("Connection refused"); }

TEST(NoDisplay, JudgedFromThePlatformAndTheDisplayVariables) {
  struct Case {
    const char* platform;  // nullptr: not set
    const char* display;
    const char* wayland;
    bool found;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, "", "", false},  // set but empty is no display either
      {nullptr, ":0", nullptr, true},
      {nullptr, nullptr, "wayland-0", true},
      {"xcb", nullptr, "wayland-0", false},
      {"xcb", ":1", nullptr, true},
      {"wayland", ":0", nullptr, false},
      {"wayland-egl", nullptr, "wayland-0", true},
      {"offscreen", nullptr, nullptr, true},
      {"minimal", nullptr, nullptr, true},
      {"xcb;offscreen", nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform ? c.platform : "-") + " " + (c.display ? c.display : "-") + " " +
                 (c.wayland ? c.wayland : "-"));
    Environment env{{"XDG_RUNTIME_DIR", "/run/user/1000"}};
    if (c.platform) env["QT_QPA_PLATFORM"] = c.platform;
    if (c.display) env["DISPLAY"] = c.display;
    if (c.wayland) env["WAYLAND_DISPLAY"] = c.wayland;
    const auto reason = NoDisplayReason(Reader(env), Answers);
    EXPECT_EQ(!reason.has_value(), c.found);
    if (reason) {
      EXPECT_EQ(*reason, "no display found (DISPLAY and WAYLAND_DISPLAY are not set)" + std::string(kWhatWorks));
    }
  }
}

TEST(NoDisplay, ADisplayThatDoesNotAnswerIsNone) {
  const Environment both{{"DISPLAY", ":99"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}};
  EXPECT_EQ(NoDisplayReason(Reader(both), Refuses),
            "cannot reach the display DISPLAY=:99 (Connection refused) nor WAYLAND_DISPLAY=wayland-0 "
            "(Connection refused)" + std::string(kWhatWorks));
  EXPECT_EQ(NoDisplayReason(Reader({{"DISPLAY", "localhost:10.0"}}), Refuses),
            "cannot reach the display DISPLAY=localhost:10.0 (Connection refused)" + std::string(kWhatWorks));

  // Either one answering is enough for the default platform; the named
  // platform asks its own only.
  auto only_x = [](const DisplayEndpoint& e) -> std::optional<std::string> {
    if (e.path == "/tmp/.X11-unix/X99") return std::nullopt;
    return std::string("No such file or directory");
  };
  EXPECT_FALSE(NoDisplayReason(Reader(both), only_x));
  Environment wayland_only = both;
  wayland_only["QT_QPA_PLATFORM"] = "wayland";
  EXPECT_EQ(NoDisplayReason(Reader(wayland_only), only_x),
            "cannot reach the display WAYLAND_DISPLAY=wayland-0 (No such file or directory)" + std::string(kWhatWorks));

  // What is not judged here is left to Qt: an unusual DISPLAY form, Wayland
  // without a runtime directory, a compositor's handed-over socket.
  EXPECT_FALSE(NoDisplayReason(Reader({{"DISPLAY", "host::0"}}), Refuses));
  EXPECT_FALSE(NoDisplayReason(Reader({{"WAYLAND_DISPLAY", "wayland-0"}}), Refuses));
  EXPECT_FALSE(NoDisplayReason(Reader({{"WAYLAND_DISPLAY", "wayland-0"}, {"WAYLAND_SOCKET", "5"},
                                       {"XDG_RUNTIME_DIR", "/run/user/1000"}}),
                               Refuses));
}

TEST(DisplayEndpoint, WhereEachDisplayFormListens) {
  struct Case {
    const char* display;
    const char* unix_path;  // nullptr: TCP or not judged
    const char* host;       // nullptr: a local socket or not judged
    int port;
  };
  const Case cases[] = {
      {":0", "/tmp/.X11-unix/X0", nullptr, 0},
      {":1.0", "/tmp/.X11-unix/X1", nullptr, 0},
      {"unix:2", "/tmp/.X11-unix/X2", nullptr, 0},
      {"unix/:3.1", "/tmp/.X11-unix/X3", nullptr, 0},
      {"localhost:10.0", nullptr, "localhost", 6010},
      {"tcp/host.example:0", nullptr, "host.example", 6000},
      {"192.168.1.5:2", nullptr, "192.168.1.5", 6002},
      // Left to Qt.
      {"", nullptr, nullptr, 0},
      {"0", nullptr, nullptr, 0},
      {":", nullptr, nullptr, 0},
      {":x", nullptr, nullptr, 0},
      {":0.", nullptr, nullptr, 0},
      {":0.x", nullptr, nullptr, 0},
      {"host::0", nullptr, nullptr, 0},
      {"[::1]:0", nullptr, nullptr, 0},
      {"/private/tmp/launch-1/org.xquartz:0", nullptr, nullptr, 0},
      {"unix/host:0", nullptr, nullptr, 0},
      {"inet6/::1:0", nullptr, nullptr, 0},
      {"host:60000", nullptr, nullptr, 0},  // beyond the last TCP port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    const auto endpoint = X11Endpoint(c.display);
    if (c.unix_path == nullptr && c.host == nullptr) {
      EXPECT_FALSE(endpoint.has_value());
      continue;
    }
    ASSERT_TRUE(endpoint.has_value());
    if (c.unix_path != nullptr) {
      EXPECT_EQ(endpoint->kind, DisplayEndpoint::Kind::kUnixSocket);
      EXPECT_EQ(endpoint->path, c.unix_path);
      EXPECT_TRUE(endpoint->try_abstract);
    } else {
      EXPECT_EQ(endpoint->kind, DisplayEndpoint::Kind::kTcp);
      EXPECT_EQ(endpoint->host, c.host);
      EXPECT_EQ(endpoint->port, c.port);
    }
  }
  EXPECT_EQ(WaylandEndpoint("wayland-0", std::string("/run/user/1000"))->path, "/run/user/1000/wayland-0");
  EXPECT_EQ(WaylandEndpoint("/run/compositor/socket", std::nullopt)->path, "/run/compositor/socket");
  EXPECT_FALSE(WaylandEndpoint("wayland-0", std::nullopt).has_value());
  EXPECT_FALSE(WaylandEndpoint("wayland-0", std::string()).has_value());
}

// A socket that listens, closed with the test.
class Listener {
 public:
  explicit Listener(int fd) : fd_(fd) {}
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

TEST(DisplayEndpoint, ConnectTellsAListeningSocketFromNone) {
  const kline_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  DisplayEndpoint local;
  local.path = dir.path() + "/X0";
  EXPECT_EQ(ConnectFailure(local), std::string(std::strerror(ENOENT)));

  const Listener unix_listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(local.path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, local.path.c_str(), local.path.size() + 1);
  ASSERT_EQ(::bind(unix_listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(unix_listener.fd(), 1), 0);
  EXPECT_EQ(ConnectFailure(local), std::nullopt);

  // TCP on the loopback: a port that listens, then the same port closed.
  int port = 0;
  {
    const Listener tcp_listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(tcp_listener.fd(), reinterpret_cast<const sockaddr*>(&in), sizeof in), 0);
    ASSERT_EQ(::listen(tcp_listener.fd(), 1), 0);
    socklen_t size = sizeof in;
    ASSERT_EQ(::getsockname(tcp_listener.fd(), reinterpret_cast<sockaddr*>(&in), &size), 0);
    port = ntohs(in.sin_port);
    DisplayEndpoint tcp;
    tcp.kind = DisplayEndpoint::Kind::kTcp;
    tcp.host = "127.0.0.1";
    tcp.port = port;
    EXPECT_EQ(ConnectFailure(tcp), std::nullopt);
  }
  DisplayEndpoint closed;
  closed.kind = DisplayEndpoint::Kind::kTcp;
  closed.host = "127.0.0.1";
  closed.port = port;
  EXPECT_EQ(ConnectFailure(closed), std::string(std::strerror(ECONNREFUSED)));
}

#endif

}  // namespace
}  // namespace app
