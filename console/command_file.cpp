#include "console/command_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/file_descriptor.h"
#include "core/whole_file.h"

namespace console {

std::vector<std::uint32_t> CommandRowStarts(std::string_view text, std::size_t max_rows) {
  // Every row but the last ends in a CR or an LF: room for them all at once,
  // so a file of many rows is not copied as the list grows.
  const auto line_ends = static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }));
  std::vector<std::uint32_t> starts;
  starts.reserve(std::min(line_ends + 1, max_rows == SIZE_MAX ? max_rows : max_rows + 1));
  std::size_t line_start = 0;
  std::size_t i = 0;
  while (i < text.size() && starts.size() <= max_rows) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    starts.push_back(static_cast<std::uint32_t>(line_start));
    // CR LF is one line end; LF CR and CR CR are two.
    i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    line_start = i;
  }
  if (line_start < text.size() && starts.size() <= max_rows) starts.push_back(static_cast<std::uint32_t>(line_start));
  return starts;
}

std::string_view CommandRowAt(std::string_view text, std::uint32_t start) {
  const std::string_view rest = text.substr(std::min<std::size_t>(start, text.size()));
  return rest.substr(0, std::min(rest.find('\r'), rest.find('\n')));
}

std::vector<std::string> SplitCommandText(std::string_view content) {
  const std::size_t nul = content.find('\0');
  if (nul != std::string_view::npos) content = content.substr(0, nul);
  std::vector<std::string> rows;
  for (const std::uint32_t start : CommandRowStarts(content)) rows.emplace_back(CommandRowAt(content, start));
  return rows;
}

std::string DefaultCommandFilePath(std::string_view program_folder) {
  std::string path(program_folder);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + kDefaultCommandFileName;
}

std::string PresetCommandFilePath(std::string_view program_folder, const std::string& installed) {
  const std::string beside = DefaultCommandFilePath(program_folder);
  struct stat st {};
  if (::stat(beside.c_str(), &st) == 0) return beside;
  if (::stat(installed.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return installed;
  return beside;
}

CommandFileError::CommandFileError(const std::string& path, int os_error)
    : std::runtime_error("Cannot open file " + path), os_error_(os_error) {}

CommandFileError::CommandFileError(const std::string& message, int os_error, bool)
    : std::runtime_error(message), os_error_(os_error) {}

CommandFileError CommandFileError::TooLarge(const std::string& path, std::uint64_t size) {
  return {"Cannot open file " + path + "\nThe file is too large for a command file: " + std::to_string(size) +
              " bytes, at most " + std::to_string(kMaxCommandFileBytes) + " are read",
          EFBIG, true};
}

CommandFileError CommandFileError::TooManyRows(const std::string& path) {
  return {"Cannot open file " + path + "\nThe file is too large for a command file: more than " +
              std::to_string(kMaxCommandRows) + " rows",
          EFBIG, true};
}

CommandText ReadCommandText(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer, or a serial device, must not
  // hang the window; such files are refused below anyway.
  core::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_BINARY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) throw CommandFileError(path, errno);

  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw CommandFileError(path, errno);
  if (S_ISDIR(info.st_mode)) throw CommandFileError(path, EISDIR);
  if (!S_ISREG(info.st_mode)) throw CommandFileError(path, EINVAL);
  const auto size = static_cast<std::uint64_t>(info.st_size > 0 ? info.st_size : 0);
  if (size > kMaxCommandFileBytes) throw CommandFileError::TooLarge(path, size);

  // The size is only a hint (files under /proc report 0, a file may grow
  // meanwhile): read to the end, or to the first NUL, after which nothing
  // counts, and never past the cap.
  CommandText loaded;
  std::string& content = loaded.text;
  content.reserve(static_cast<std::size_t>(size));
  char block[65536];
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(file.get(), block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw CommandFileError(path, errno);
    }
    if (got == 0) break;
    const auto count = static_cast<std::size_t>(got);
    total += count;
    const void* nul = std::memchr(block, '\0', count);
    if (nul != nullptr) {
      content.append(block, static_cast<const char*>(nul) - block);
      break;
    }
    if (total > kMaxCommandFileBytes) throw CommandFileError::TooLarge(path, total);
    content.append(block, count);
  }
  loaded.row_starts = CommandRowStarts(content, kMaxCommandRows);
  if (loaded.row_starts.size() > kMaxCommandRows) throw CommandFileError::TooManyRows(path);
  return loaded;
}

std::vector<std::string> LoadCommandFile(const std::string& path) {
  const CommandText loaded = ReadCommandText(path);
  std::vector<std::string> rows;
  rows.reserve(loaded.row_starts.size());
  for (const std::uint32_t start : loaded.row_starts) rows.emplace_back(CommandRowAt(loaded.text, start));
  return rows;
}

core::Result<void> SaveCommandFile(const std::string& path, const std::vector<std::string>& rows) {
  std::string text;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      return core::Error{"row " + std::to_string(i + 1) + " holds a line end or a NUL byte and would not load back", 0};
    }
    text += rows[i];
    text += "\r\n";
  }
  return core::WriteWholeFile(path, text);
}

}  // namespace console
