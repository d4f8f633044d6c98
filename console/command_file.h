#pragma once
// Command files: plain text, one hex request text per line, read only.
// No Qt here: rows are byte strings, one character per byte of the file,
// with no decoding at all (a UTF-8 byte-order mark stays as the first three
// characters of row 0). The window maps each byte to one character (Latin-1).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace console {

// Cuts file content into rows:
// - the text ends at the first NUL byte;
// - a line ends at CR, at LF, or at CR LF (one line end); LF CR and CR CR are
//   two line ends, with an empty row between them;
// - no trimming; a last line without a line end is a row, a line end at the
//   very end adds no empty row; empty content gives no rows.
[[nodiscard]] std::vector<std::string> SplitCommandText(std::string_view content);

// The loaded text of a command file (up to its first NUL) and where each
// row starts in it, in file order. A row runs from its start to the next CR
// or LF or the end of the text; the rows are never copied out of the text.
struct CommandText {
  std::string text;
  std::vector<std::uint32_t> row_starts;
};

// The rows of `text` (already cut at its first NUL) by their starts; the
// rules are those of SplitCommandText. Stops after `max_rows` + 1 rows.
[[nodiscard]] std::vector<std::uint32_t> CommandRowStarts(std::string_view text,
                                                         std::size_t max_rows = SIZE_MAX);
// The row that starts at `start` in `text`.
[[nodiscard]] std::string_view CommandRowAt(std::string_view text, std::uint32_t start);

// The largest command file that is read, in bytes: thousands of times any
// real one, and small enough that the lists stay quick and row offsets fit
// in 32 bits.
inline constexpr std::uint64_t kMaxCommandFileBytes = 128ULL * 1024 * 1024;
// The most rows a command file may have: every row costs the lists about
// thirty bytes whatever its length, so a file of nothing but line ends would
// otherwise take thirty times its size. As many rows as the cap's worth of
// the shortest real request lines ("81 11 F1 81 04" and CR LF).
inline constexpr std::size_t kMaxCommandRows = 8U * 1024 * 1024;

// A command file that cannot be read. what() is the operator's message,
// "Cannot open file " followed by the name as given; os_error keeps the
// cause (errno).
class CommandFileError : public std::runtime_error {
 public:
  CommandFileError(const std::string& path, int os_error);
  // A file too large to load: a second line says so, with its size or its
  // number of rows.
  static CommandFileError TooLarge(const std::string& path, std::uint64_t size);
  static CommandFileError TooManyRows(const std::string& path);
  [[nodiscard]] int os_error() const { return os_error_; }

 private:
  CommandFileError(const std::string& message, int os_error, bool);
  int os_error_;
};

// The command file offered at the first "Load": OBD2.ecu in the folder that
// holds the program, with exactly one separator between them (the folder may
// be the root, "/", or end in a separator of its own).
inline constexpr const char* kDefaultCommandFileName = "OBD2.ecu";
[[nodiscard]] std::string DefaultCommandFilePath(std::string_view program_folder);

// Where the Linux package puts the default command file.
inline constexpr const char* kInstalledCommandFile = "/usr/share/kline-tester/OBD2.ecu";

// The file the first "Load" offers: OBD2.ecu beside the program; when there
// is none there but `installed` exists (an installed program), that one.
[[nodiscard]] std::string PresetCommandFilePath(std::string_view program_folder,
                                                const std::string& installed = kInstalledCommandFile);

// Reads the whole file at once (up to its first NUL byte) and finds its
// rows. Only regular files are read: a directory, a FIFO or a device would
// fail or block, so they count as files that cannot be opened; so does a
// file larger than kMaxCommandFileBytes or with more than kMaxCommandRows
// rows (EFBIG). Throws CommandFileError.
[[nodiscard]] CommandText ReadCommandText(const std::string& path);

// ReadCommandText with each row copied out.
[[nodiscard]] std::vector<std::string> LoadCommandFile(const std::string& path);

// "Save...": `rows` as a command file that "Load" reads back row for row,
// each row followed by CR LF, written whole or not at all. A row holding a
// CR, an LF or a NUL would not load back as one row and is refused, naming
// it (1-based).
[[nodiscard]] core::Result<void> SaveCommandFile(const std::string& path, const std::vector<std::string>& rows);

}  // namespace console
