#include "core/byte_string.h"

#include <algorithm>
#include <cstring>

namespace core {

bool ByteString::Append(std::uint8_t byte) {
  if (full()) return false;
  bytes_[length_++] = byte;
  return true;
}

bool ByteString::Append(const std::uint8_t* data, std::size_t count) {
  const std::size_t room = kMaxLength - length_;
  const std::size_t taken = std::min(room, count);
  if (taken > 0) std::memcpy(bytes_.data() + length_, data, taken);
  length_ += taken;
  return taken == count;
}

bool ByteString::Append(std::string_view text) {
  return Append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void ByteString::EraseFront(std::size_t count) {
  if (count >= length_) {
    length_ = 0;
    return;
  }
  std::memmove(bytes_.data(), bytes_.data() + count, length_ - count);
  length_ -= count;
}


}  // namespace core
