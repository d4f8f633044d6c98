// A script of received bytes, pauses, echoes to skip, idles and flushes
// through the frame splitter: every byte fed comes out exactly once, in
// order; a frame is what the parser reads from its bytes; an echo is what
// was sent; the bytes waiting never pass the splitter's bound.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "kline/frame_parser.h"
#include "kline/frame_splitter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using std::chrono::microseconds;
  kline::FrameSplitter splitter;
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> expected_echo;
  kline::Stamp t{};
  const auto collect = [&] {
    for (const auto& piece : splitter.Take()) {
      std::visit([&](const auto& p) { out.insert(out.end(), p.bytes.begin(), p.bytes.end()); }, piece);
      if (const auto* f = std::get_if<kline::Frame>(&piece)) {
        const kline::FrameParse again = kline::ParseFrame(f->bytes);
        FUZZ_CHECK(again.frame && again.frame->bytes == f->bytes);
        if (f->first_time && f->last_time) FUZZ_CHECK(*f->first_time <= *f->last_time);
      } else if (const auto* e = std::get_if<kline::Echo>(&piece)) {
        FUZZ_CHECK(!e->bytes.empty() && e->bytes.size() <= expected_echo.size());
        for (std::size_t i = 0; i < e->bytes.size(); ++i) FUZZ_CHECK(e->bytes[i] == expected_echo[i]);
        expected_echo.clear();
      } else {
        const auto& l = std::get<kline::Leftover>(piece);
        FUZZ_CHECK(!l.bytes.empty() && !l.reason.empty());
      }
    }
    FUZZ_CHECK(splitter.Pending() < 2 * kline::kMaxFrameBytes);
  };
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::uint8_t op = data[i];
    const std::uint8_t arg = data[i + 1];
    switch (op % 8) {
      case 0:
      case 1:
      case 2:  // a byte, up to 63.75 ms after the last
        t += microseconds(250 * (op >> 2));
        splitter.Feed(arg, t);
        in.push_back(arg);
        break;
      case 3: {  // a chunk back to back: the next arg % 16 bytes of the input
        const std::size_t n = std::min<std::size_t>(arg % 16, size - i - 2);
        std::vector<std::uint8_t> chunk(data + i + 2, data + i + 2 + n);
        splitter.Feed(chunk, t, microseconds(962));
        in.insert(in.end(), chunk.begin(), chunk.end());
        t += microseconds(962) * static_cast<int>(n);
        i += n;
        break;
      }
      case 4: {  // bytes without times
        splitter.Feed(std::span<const std::uint8_t>(&data[i + 1], 1));
        in.push_back(arg);
        break;
      }
      case 5: {  // the tester sends: expect the echo of the next arg % 8 bytes
        const std::size_t n = std::min<std::size_t>(arg % 8, size - i - 2);
        if (expected_echo.empty()) {
          expected_echo.assign(data + i + 2, data + i + 2 + n);
          splitter.SkipEcho(expected_echo);
        }
        break;
      }
      case 6:
        t += std::chrono::milliseconds(arg);
        splitter.Idle(t);
        break;
      default: splitter.Flush(); break;
    }
    collect();
  }
  splitter.Flush();
  collect();
  FUZZ_CHECK(out == in);
  return 0;
}
