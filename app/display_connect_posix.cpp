// Connecting to a display server's socket, to see that one answers.

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/display_check.h"

namespace app {
namespace {

constexpr int kTcpPatienceMs = 2000;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

// errno of a connect to a local socket; 0 when it was taken.
int ConnectUnix(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;  // abstract names start with a NUL
  if (path.size() + offset >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return errno;
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  return ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 0 : errno;
}

// errno of a connect bounded by kTcpPatienceMs; 0 when it was taken.
int ConnectTcp(const addrinfo& a) {
  const Socket socket(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
  if (socket.fd() < 0) return errno;
  if (::connect(socket.fd(), a.ai_addr, a.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd p{socket.fd(), POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&p, 1, kTcpPatienceMs);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return ETIMEDOUT;
  if (ready < 0) return errno;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

std::optional<std::string> ConnectFailure(const DisplayEndpoint& endpoint) {
  if (endpoint.kind == DisplayEndpoint::Kind::kUnixSocket) {
#ifdef __linux__
    if (endpoint.try_abstract && ConnectUnix(endpoint.path, true) == 0) return std::nullopt;
#endif
    const int error = ConnectUnix(endpoint.path, false);
    if (error == 0) return std::nullopt;
    return std::string(std::strerror(error));
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(endpoint.port);
  if (const int status = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); status != 0) {
    return std::string(::gai_strerror(status));
  }
  int error = EHOSTUNREACH;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    error = ConnectTcp(*a);
    if (error == 0) break;
  }
  ::freeaddrinfo(found);
  if (error == 0) return std::nullopt;
  return std::string(std::strerror(error));
}

}  // namespace app
