// Command file bytes through the loader: SplitCommandText on the bytes, and
// LoadCommandFile on the same bytes written to an in-memory file. The rows
// are checked against a second reading of the rules, one byte at a time:
// NUL ends the text, CR LF is one line end, CR and LF alone are one each.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/command_file.h"
#include "fuzz/fuzz_check.h"

namespace {

std::vector<std::string> ExpectedRows(std::string_view content) {
  std::vector<std::string> rows;
  std::string line;
  bool open_line = false;  // bytes (or nothing yet) after the last line end
  bool after_cr = false;
  for (char c : content) {
    if (c == '\0') break;
    if (c == '\n' && after_cr) {
      after_cr = false;
      continue;
    }
    after_cr = c == '\r';
    if (c == '\r' || c == '\n') {
      rows.push_back(line);
      line.clear();
      open_line = false;
    } else {
      line += c;
      open_line = true;
    }
  }
  if (open_line) rows.push_back(line);
  return rows;
}

int InMemoryFile() {
  static const int fd = memfd_create("command-file", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const auto expected = ExpectedRows(content);

  const auto rows = console::SplitCommandText(content);
  FUZZ_CHECK(rows == expected);
  for (const auto& row : rows) {
    FUZZ_CHECK(row.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  }

  const int fd = InMemoryFile();
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  const auto loaded = console::LoadCommandFile("/proc/self/fd/" + std::to_string(fd));
  FUZZ_CHECK(loaded == expected);
  return 0;
}
