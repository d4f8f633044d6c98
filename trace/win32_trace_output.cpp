// The trace output on Windows: regular files only (a named pipe or a device
// is refused), written with the C runtime's own calls; a write to a file
// never waits for a reader, so there is nothing to interrupt. The standard
// output is written as it is.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "trace/trace_output.h"

namespace trace {
namespace {

class Win32TraceOutput final : public TraceOutput {
 public:
  Win32TraceOutput(int fd, bool regular) : fd_(fd), regular_(regular) {}
  ~Win32TraceOutput() override { ::_close(fd_); }
  Win32TraceOutput(const Win32TraceOutput&) = delete;
  Win32TraceOutput& operator=(const Win32TraceOutput&) = delete;

  std::int64_t Write(const char* data, std::size_t count, Wait /*wait*/) override {
    const unsigned chunk = count > INT_MAX ? INT_MAX : static_cast<unsigned>(count);
    const int written = ::_write(fd_, data, chunk);
    if (written < 0) return -errno;
    return written;
  }
  void Interrupt() override {}
  bool IsRegularFile() const override { return regular_; }
  int Truncate(std::uint64_t size) override { return ::_chsize_s(fd_, static_cast<__int64>(size)); }

 private:
  int fd_;
  bool regular_;
};

}  // namespace

TraceOutputOpen OpenTraceOutput(const std::string& path) {
  return OpenFileOutput(path, "the trace", "--trace=/dev/stdout | less");
}

TraceOutputOpen OpenFileOutput(const std::string& path, const std::string& what, const std::string& /*example*/) {
  struct _stat64 info {};
  if (::_stat64(path.c_str(), &info) == 0) {
    if ((info.st_mode & _S_IFDIR) != 0) return core::Error{path + ": is a folder; " + what + " goes to a file"};
    if ((info.st_mode & _S_IFREG) == 0) {
      return core::Error{path + ": is a device or a pipe, not a file; " + what + " goes to a regular file"};
    }
  }
  const int fd =
      ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return core::Error{path + ": cannot be written (" + std::strerror(errno) + ")", errno};
  return std::unique_ptr<TraceOutput>(std::make_unique<Win32TraceOutput>(fd, true));
}

TraceOutputOpen OpenStandardOutput() {
  const int fd = ::_dup(1);
  if (fd < 0)
    return core::Error{std::string("(standard output): cannot be written (") + std::strerror(errno) + ")", errno};
  ::_setmode(fd, _O_BINARY);
  return std::unique_ptr<TraceOutput>(std::make_unique<Win32TraceOutput>(fd, false));
}

}  // namespace trace
