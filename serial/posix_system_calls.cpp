#include "serial/posix_system_calls.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace serial {

ssize_t PosixSystemCalls::Read(int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); }

ssize_t PosixSystemCalls::Write(int fd, const void* data, std::size_t count) { return ::write(fd, data, count); }

int PosixSystemCalls::Ppoll(pollfd* fds, nfds_t count, const timespec* timeout) {
  return ::ppoll(fds, count, timeout, nullptr);
}

int PosixSystemCalls::Ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

int PosixSystemCalls::Tcdrain(int fd) { return ::tcdrain(fd); }

PosixSystemCalls& SystemCalls() {
  // Stateless: one object serves every device and thread.
  static PosixSystemCalls calls;
  return calls;
}

}  // namespace serial
