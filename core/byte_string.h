#pragma once
// A length-limited byte string: at most 255 bytes, like the length-byte strings
// that request texts, converted requests, hex lines and the receive buffers are.
// Every way of growing it cuts at 255 and keeps the first bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

class ByteString {
 public:
  static constexpr std::size_t kMaxLength = 255;

  ByteString() = default;
  // Cut to the first 255 bytes.
  // Cut to the limit.
  explicit ByteString(std::string_view text) { (void)Append(text); }
  ByteString(const std::uint8_t* data, std::size_t count) { (void)Append(data, count); }

  [[nodiscard]] std::size_t size() const { return length_; }
  [[nodiscard]] bool empty() const { return length_ == 0; }
  [[nodiscard]] bool full() const { return length_ == kMaxLength; }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  [[nodiscard]] std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), length_};
  }
  [[nodiscard]] std::string str() const { return std::string(view()); }

  void clear() { length_ = 0; }
  // Appends what fits; returns false when something was dropped.
  [[nodiscard]] bool Append(std::uint8_t byte);
  [[nodiscard]] bool Append(std::string_view text);
  [[nodiscard]] bool Append(const std::uint8_t* data, std::size_t count);
  // Removes the first `count` bytes (all of them when count >= size()).
  void EraseFront(std::size_t count);

  friend bool operator==(const ByteString& a, const ByteString& b) { return a.view() == b.view(); }

 private:
  std::array<std::uint8_t, kMaxLength> bytes_{};
  std::size_t length_ = 0;
};

}  // namespace core
