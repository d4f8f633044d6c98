#pragma once
// RxHex's text: the hex text received since the last request, less the echo.
// It holds a whole long reply (a KWP2000 message of 255 data bytes, a polled
// burst), up to kMaxLength characters, the hex of one full 32768-byte chunk;
// text beyond that is dropped, so memory stays bounded.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace core {

class ReplyText {
 public:
  static constexpr std::size_t kMaxLength = 3 * 32768;

  ReplyText() = default;
  explicit ReplyText(std::string_view text) { (void)Append(text); }  // cut to the limit

  [[nodiscard]] std::size_t size() const { return text_.size(); }
  [[nodiscard]] bool empty() const { return text_.empty(); }
  [[nodiscard]] bool full() const { return text_.size() == kMaxLength; }
  [[nodiscard]] std::string_view view() const { return text_; }
  [[nodiscard]] const std::string& str() const { return text_; }

  void clear() { text_.clear(); }
  // Appends what fits; returns false when something was dropped.
  [[nodiscard]] bool Append(std::string_view text) {
    const std::size_t taken = std::min(text.size(), kMaxLength - text_.size());
    text_.append(text.substr(0, taken));
    return taken == text.size();
  }
  // Removes the first `count` characters (all when count >= size()).
  void EraseFront(std::size_t count) { text_.erase(0, count); }

 private:
  std::string text_;
};

}  // namespace core
