#pragma once
// kline-tester --decode [HEX...]: the decode of frames copied from a log or a
// forum post, without the window (no display, no Qt started).
//
// Each argument is one frame ("48 6B 10 41 0C 0C 30 4C"); arguments of one
// byte each (the frame typed without quotes) are joined into one frame.
// Without arguments each line of the input is a frame. A line that holds
// several good frames back to back (a request's echo and the reply) gives
// one block each. One block per frame: its hex, the summary, one line per
// field, the warnings.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "decode/code_descriptions.h"

namespace app {

// Returns the exit code: 0 when every frame parsed, 1 when one did not (not
// hex, a bad checksum, a wrong length: the block says why).
[[nodiscard]] int RunDecode(const std::vector<std::string>& frames, std::istream& in, std::ostream& out,
                            const decode::CodeDescriptions* descriptions = nullptr);

// The longest input line that is decoded; a longer one is reported, not read.
inline constexpr std::size_t kMaxDecodeLineChars = 64 * 1024;

}  // namespace app
