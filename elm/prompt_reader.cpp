#include "elm/prompt_reader.h"

#include <cctype>

namespace elm {
namespace {

// Upper case without spaces: the chip takes "at sp 5" for "ATSP5" and may
// echo it either way.
std::string Plain(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  const auto end_line = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    line.clear();
  };
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      end_line();
    } else {
      line += c;
    }
  }
  end_line();
  return lines;
}

void PromptReader::Expect(std::string command) {
  command_ = std::move(command);
  text_.clear();
  complete_ = false;
  cut_ = false;
  garbled_ = 0;
  received_ = 0;
}

bool PromptReader::Feed(const std::uint8_t* data, std::size_t count) {
  received_ += count;
  for (std::size_t i = 0; i < count && !complete_; ++i) {
    const std::uint8_t b = data[i];
    if (b == '>') {
      complete_ = true;
      break;
    }
    if (b == 0) continue;  // some chips send a NUL before the prompt
    const bool text = b == '\r' || b == '\n' || (b >= 0x20 && b <= 0x7E);
    if (!text) {
      ++garbled_;
      continue;
    }
    if (text_.size() >= kMaxAnswer) {
      cut_ = true;
      continue;
    }
    text_ += static_cast<char>(b);
  }
  return complete_;
}

ChipAnswer PromptReader::Answer() const {
  ChipAnswer a;
  a.text = text_;
  a.cut = cut_;
  a.garbled = garbled_;
  a.lines = SplitLines(text_);
  if (!a.lines.empty() && !command_.empty() && Plain(a.lines.front()) == Plain(command_)) {
    a.lines.erase(a.lines.begin());
    a.echoed = true;
  }
  return a;
}

}  // namespace elm
