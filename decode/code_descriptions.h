#pragma once
// The user's descriptions of trouble codes: a CSV file of `code,description`
// lines that the decoder then shows beside each code. No description text is
// built in.
//
// The file: one code a line ("P0301,Cylinder 1 misfire"), UTF-8 (a byte-order
// mark is skipped), LF or CR LF. A first line "code,description" is a header.
// Empty lines are skipped. The description is the rest of the line after the
// first comma, or one quoted field in the usual CSV way (P0301,"Misfire,
// cylinder 1"; "" for a quote inside); the code may be quoted too. A bad
// line is reported with its number and left out; the others still count.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace decode {

class CodeDescriptions {
 public:
  // The description of `code` (the two bytes), empty when the file gave none.
  [[nodiscard]] std::string_view Find(std::uint16_t code) const;
  [[nodiscard]] std::size_t size() const { return by_code_.size(); }
  // Adds one; returns false when the code has one already (which is kept).
  bool Add(std::uint16_t code, std::string description);

 private:
  std::map<std::uint16_t, std::string> by_code_;
};

struct CodeFileProblem {
  std::size_t line = 0;  // from 1
  std::string reason;
};

struct CodeFileLoad {
  CodeDescriptions descriptions;
  std::vector<CodeFileProblem> problems;  // bad lines, left out
  std::string error;                      // set when the file could not be read at all
};

// A file larger than this is refused: ten thousand times the codes there are.
inline constexpr std::uint64_t kMaxCodeFileBytes = 16ULL * 1024 * 1024;

[[nodiscard]] CodeFileLoad ParseCodeDescriptions(std::string_view text);
[[nodiscard]] CodeFileLoad LoadCodeDescriptions(const std::string& path);

}  // namespace decode
