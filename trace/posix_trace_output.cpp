// The trace output on POSIX systems: a regular file, or a pipe or FIFO
// written without blocking, waited on with poll(2) beside a pipe of its own
// that Interrupt() writes to.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "trace/trace_output.h"

namespace trace {
namespace {

// write(2) that turns a reader gone into EPIPE alone: SIGPIPE is blocked on
// this thread for the call, and the one the call raised is taken back before
// the mask is restored (a SIGPIPE pending before, from elsewhere, is left).
ssize_t WriteWithoutSigpipe(int fd, const void* data, std::size_t count) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t written = ::write(fd, data, count);
  const int error = errno;
  if (written < 0 && error == EPIPE && !was_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = error;
  return written;
}

std::string Why(const std::string& path, int error) {
  return path + ": cannot be written (" + std::strerror(error) + ")";
}

// Why a file of this type takes no such output; empty when it does.
std::string Refusal(const std::string& path, mode_t mode, const std::string& what, const std::string& example) {
  if (S_ISREG(mode) || S_ISFIFO(mode)) return {};
  if (S_ISDIR(mode)) return path + ": is a folder; " + what + " goes to a file";
  return path + ": is a device or a terminal, not a file or a pipe; " + what +
         " goes to a regular file or a pipe (e.g. " + example + ")";
}

class PosixTraceOutput final : public TraceOutput {
 public:
  // `regular`: a file of this output's own, to cut back and rotate.
  // `shared`: the descriptor's flags are not this output's to change (the
  // standard output), so it may block: each write waits for room first and
  // hands over no more than a pipe takes whole.
  PosixTraceOutput(int fd, int wake_read, int wake_write, bool regular, bool shared = false)
      : fd_(fd), wake_read_(wake_read), wake_write_(wake_write), regular_(regular), shared_(shared) {}
  ~PosixTraceOutput() override {
    ::close(fd_);
    ::close(wake_read_);
    ::close(wake_write_);
  }
  PosixTraceOutput(const PosixTraceOutput&) = delete;
  PosixTraceOutput& operator=(const PosixTraceOutput&) = delete;

  std::int64_t Write(const char* data, std::size_t count, Wait wait) override {
    if (shared_) {
      if (const std::int64_t ready = WaitForRoom(wait == Wait::kNo ? 0 : -1); ready < 0) return ready;
      count = std::min<std::size_t>(count, PIPE_BUF);
    }
    for (;;) {
      const ssize_t written = WriteWithoutSigpipe(fd_, data, count);
      if (written >= 0) return written;
      const int error = errno;
      if (error == EINTR) continue;
      if (error != EAGAIN && error != EWOULDBLOCK) return -error;
      if (wait == Wait::kNo) return -EAGAIN;
      if (interrupted_.load()) return -EINTR;
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_read_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return -errno;
      if ((fds[1].revents & POLLIN) != 0) return -EINTR;
      // POLLOUT, or POLLERR / POLLHUP: the next write tells which.
    }
  }

  void Interrupt() override {
    interrupted_.store(true);
    const char byte = 1;
    (void)!::write(wake_write_, &byte, 1);  // a full wake pipe already wakes
  }

  bool IsRegularFile() const override { return regular_; }

  // 0 once the output takes bytes (or tells its error), -EAGAIN when it does
  // not within `timeout_ms`, -EINTR when interrupted.
  std::int64_t WaitForRoom(int timeout_ms) {
    for (;;) {
      if (interrupted_.load()) return -EINTR;
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_read_, POLLIN, 0}};
      const int n = ::poll(fds, 2, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -errno;
      if ((fds[1].revents & POLLIN) != 0) return -EINTR;
      if (fds[0].revents != 0) return 0;  // room, or POLLERR / POLLHUP for the write to tell
      if (n == 0) return -EAGAIN;
    }
  }

  int Truncate(std::uint64_t size) override { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno; }

 private:
  int fd_;
  int wake_read_;
  int wake_write_;
  bool regular_;
  bool shared_;
  std::atomic<bool> interrupted_{false};
};

}  // namespace

TraceOutputOpen OpenTraceOutput(const std::string& path) {
  return OpenFileOutput(path, "the trace", "--trace=/dev/stdout | less");
}

TraceOutputOpen OpenFileOutput(const std::string& path, const std::string& what, const std::string& example) {
  struct stat info {};
  // What is there already is looked at before it is opened: opening a
  // device may change it.
  if (::stat(path.c_str(), &info) == 0) {
    if (std::string why = Refusal(path, info.st_mode, what, example); !why.empty()) return core::Error{why};
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    if (errno == ENXIO) {
      return core::Error{path + ": is a FIFO that no program reads; start its reader first", ENXIO};
    }
    return core::Error{Why(path, errno), errno};
  }
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return core::Error{Why(path, error), error};
  }
  if (std::string why = Refusal(path, info.st_mode, what, example); !why.empty()) {  // it changed meanwhile
    ::close(fd);
    return core::Error{why};
  }
  const bool regular = S_ISREG(info.st_mode);
  if (regular && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return core::Error{Why(path, error), error};
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return core::Error{Why(path, error), error};
  }
  return std::unique_ptr<TraceOutput>(std::make_unique<PosixTraceOutput>(fd, wake[0], wake[1], regular));
}

TraceOutputOpen OpenStandardOutput() {
  const std::string name = "(standard output)";
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return core::Error{Why(name, errno), errno};
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return core::Error{Why(name, error), error};
  }
  return std::unique_ptr<TraceOutput>(std::make_unique<PosixTraceOutput>(fd, wake[0], wake[1], false, true));
}

}  // namespace trace
