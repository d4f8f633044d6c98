#pragma once
// Reading an ELM327-type chip's answer: bytes as the port delivers them, in
// pieces of any size, gathered up to the '>' prompt that ends every answer,
// then split into its lines. The echo of the command (the chip echoes until
// ATE0) is taken off; empty lines, line feeds and the NUL some chips put
// before the prompt are dropped.
//
// Bad input stays bounded: an answer longer than kMaxAnswer is cut there
// (and said to be), bytes that are no text (a UART at another rate) are
// counted, not kept.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elm {

inline constexpr std::size_t kMaxAnswer = 8192;

struct ChipAnswer {
  std::vector<std::string> lines;  // without the echo, without empty lines
  std::string text;                // all that came before the prompt, as text (for the log)
  bool echoed = false;             // the first line was the command's echo
  bool cut = false;                // longer than kMaxAnswer: the rest was dropped
  std::size_t garbled = 0;         // bytes that were no text
};

class PromptReader {
 public:
  // A new answer is awaited, to `command` (for the echo; empty: none).
  void Expect(std::string command);
  // Bytes from the port. Returns true once the prompt has come.
  bool Feed(const std::uint8_t* data, std::size_t count);
  [[nodiscard]] bool Complete() const { return complete_; }
  // What came so far (all of the answer once Complete()).
  [[nodiscard]] ChipAnswer Answer() const;
  // Bytes that came since Expect, prompt or not (a chip that answers at
  // another rate sends some).
  [[nodiscard]] std::size_t Received() const { return received_; }

 private:
  std::string command_;
  std::string text_;
  bool complete_ = false;
  bool cut_ = false;
  std::size_t garbled_ = 0;
  std::size_t received_ = 0;
};

// The lines of `text` at CR or LF, without empty ones and without trailing
// spaces.
[[nodiscard]] std::vector<std::string> SplitLines(std::string_view text);

}  // namespace elm
