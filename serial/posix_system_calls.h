#pragma once
// The system calls the POSIX serial device makes on its tty, behind a thin
// seam: tests answer them where no pseudo-terminal can (a signal in a poll,
// an I/O error in the middle of a chunk, a driver that never drains, the
// overrun counters). The device's other calls (open, flock, termios) and its
// wake-up eventfd go to the system directly.

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>

namespace serial {

// Each call is the system's own: same arguments, same result, errno set the
// same way. A subclass changes the ones it needs and passes on the rest.
class PosixSystemCalls {
 public:
  virtual ~PosixSystemCalls() = default;
  virtual ssize_t Read(int fd, void* buffer, std::size_t count);
  virtual ssize_t Write(int fd, const void* data, std::size_t count);
  // ppoll without a signal mask.
  virtual int Ppoll(pollfd* fds, nfds_t count, const timespec* timeout);
  virtual int Ioctl(int fd, unsigned long request, void* argument);
  virtual int Tcdrain(int fd);
};

// The system itself.
[[nodiscard]] PosixSystemCalls& SystemCalls();

}  // namespace serial
