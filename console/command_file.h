#pragma once
// Command files: plain text, one hex request text per line, read only.
// No Qt here: rows are byte strings, one character per byte of the file,
// with no decoding at all (a UTF-8 byte-order mark stays as the first three
// characters of row 0). The window maps each byte to one character (Latin-1).

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// Cuts file content into rows:
// - the text ends at the first NUL byte;
// - a line ends at CR, at LF, or at CR LF (one line end); LF CR and CR CR are
//   two line ends, with an empty row between them;
// - no trimming; a last line without a line end is a row, a line end at the
//   very end adds no empty row; empty content gives no rows.
[[nodiscard]] std::vector<std::string> SplitCommandText(std::string_view content);

// A command file that cannot be read. what() is the operator's message,
// "Cannot open file " followed by the name as given; os_error keeps the
// cause (errno).
class CommandFileError : public std::runtime_error {
 public:
  CommandFileError(const std::string& path, int os_error);
  [[nodiscard]] int os_error() const { return os_error_; }

 private:
  int os_error_;
};

// The command file offered at the first "Load": OBD2.ecu in the folder that
// holds the program, with exactly one separator between them (the folder may
// be the root, "/", or end in a separator of its own).
inline constexpr const char* kDefaultCommandFileName = "OBD2.ecu";
[[nodiscard]] std::string DefaultCommandFilePath(std::string_view program_folder);

// Reads the whole file at once (up to its first NUL byte) and splits it.
// Only regular files are read: a directory, a FIFO or a device would fail or
// block, so they count as files that cannot be opened. Throws CommandFileError.
[[nodiscard]] std::vector<std::string> LoadCommandFile(const std::string& path);

}  // namespace console
