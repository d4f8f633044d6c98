#include "serial/marked_input.h"

#include "serial/link_settings.h"

namespace serial {

MarkedInputDecoder::MarkedInputDecoder(std::uint32_t error_flag) : error_flag_(error_flag) {}

void MarkedInputDecoder::Decode(const std::uint8_t* raw, std::size_t count, MarkedInput& out) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = raw[i];
    switch (state_) {
      case State::kData:
        if (b == 0xFF) {
          state_ = State::kAfterFF;
        } else {
          out.bytes.push_back(b);
        }
        break;
      case State::kAfterFF:
        if (b == 0x00) {
          state_ = State::kAfterFF00;
        } else {
          // FF FF is an escaped FF. Any other follower is no mark the tty layer
          // makes; keep both bytes rather than lose one.
          out.bytes.push_back(0xFF);
          if (b != 0xFF) out.bytes.push_back(b);
          state_ = State::kData;
        }
        break;
      case State::kAfterFF00:
        out.bytes.push_back(b);
        out.events |= line_event::kError;
        if (b == 0x00) {
          out.events |= line_event::kBreak;
          out.error_flags |= line_error::kBreak | line_error::kFrame;
        } else {
          out.error_flags |= error_flag_;
        }
        state_ = State::kData;
        break;
    }
  }
}

}  // namespace serial
