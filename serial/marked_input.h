#pragma once
// Received bytes as the tty layer marks them when told to flag line errors
// in the data (INPCK + PARMRK, breaks not ignored):
//   FF FF    -> the data byte FF
//   FF 00 00 -> a break; the UART also read a 0x00, which is delivered
//   FF 00 x  -> byte x arrived with a framing or parity error; x is delivered
// A K-line interface echoes every low period back as a break with a 0x00
// byte, so the 0x00 stays in the data (the log shows it and it raises the NUL
// event character). The marks cannot tell a framing error on a 0x00 byte from
// a break; on a K-line both are the line held low, and both are reported as a
// break with a framing error.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace serial {

struct MarkedInput {
  std::vector<std::uint8_t> bytes;
  std::uint32_t events = 0;       // line_event bits (kBreak, kError)
  std::uint32_t error_flags = 0;  // line_error bits
};

class MarkedInputDecoder {
 public:
  // `error_flag` is what a marked byte error is reported as: the marks do not
  // say whether framing or parity failed, so the owner decides (kFrame without
  // parity, kParity with it).
  explicit MarkedInputDecoder(std::uint32_t error_flag);

  // Decodes `count` raw bytes, appending data bytes and conditions to `out`.
  // A mark split between two calls is completed by the next call.
  void Decode(const std::uint8_t* raw, std::size_t count, MarkedInput& out);

  // True while a mark has begun and its end is still to come.
  [[nodiscard]] bool InMark() const { return state_ != State::kData; }

 private:
  enum class State { kData, kAfterFF, kAfterFF00 };
  State state_ = State::kData;
  std::uint32_t error_flag_;
};

}  // namespace serial
