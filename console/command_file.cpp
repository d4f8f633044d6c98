#include "console/command_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace console {

std::vector<std::string> SplitCommandText(std::string_view content) {
  const std::size_t nul = content.find('\0');
  if (nul != std::string_view::npos) content = content.substr(0, nul);

  std::vector<std::string> rows;
  std::size_t line_start = 0;
  std::size_t i = 0;
  while (i < content.size()) {
    const char c = content[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    rows.emplace_back(content.substr(line_start, i - line_start));
    // CR LF is one line end; LF CR and CR CR are two.
    i += (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ? 2 : 1;
    line_start = i;
  }
  if (line_start < content.size()) rows.emplace_back(content.substr(line_start));
  return rows;
}

std::string DefaultCommandFilePath(std::string_view program_folder) {
  std::string path(program_folder);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + kDefaultCommandFileName;
}

CommandFileError::CommandFileError(const std::string& path, int os_error)
    : std::runtime_error("Cannot open file " + path), os_error_(os_error) {}

namespace {

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::vector<std::string> LoadCommandFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer, or a serial device, must not
  // hang the window; such files are refused below anyway.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) throw CommandFileError(path, errno);

  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw CommandFileError(path, errno);
  if (S_ISDIR(info.st_mode)) throw CommandFileError(path, EISDIR);
  if (!S_ISREG(info.st_mode)) throw CommandFileError(path, EINVAL);

  // The size is only a hint (files under /proc report 0): read to the end,
  // or to the first NUL, after which nothing counts.
  std::string content;
  content.reserve(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw CommandFileError(path, errno);
    }
    if (got == 0) break;
    const auto count = static_cast<std::size_t>(got);
    const void* nul = std::memchr(block, '\0', count);
    if (nul != nullptr) {
      content.append(block, static_cast<const char*>(nul) - block);
      break;
    }
    content.append(block, count);
  }
  return SplitCommandText(content);
}

}  // namespace console
