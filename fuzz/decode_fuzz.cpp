// Any bytes through the frame parser and the decoder: a decode or a stated
// reason, never a crash; every field, value, code and identity item lies
// inside the frame and holds the bytes it says; the summary and the full
// text are there. The first byte splits the rest into a request and a
// reply for DecodeReply.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/decoder.h"
#include "fuzz/fuzz_check.h"
#include "kline/frame_parser.h"

namespace {

void CheckDecode(const decode::Decoded& d) {
  FUZZ_CHECK(!d.summary.empty());
  const std::string text = decode::FullText(d);
  FUZZ_CHECK(text.rfind(d.summary, 0) == 0);
  if (!d.frame) {
    FUZZ_CHECK(!d.error.empty());
    return;
  }
  const std::size_t size = d.frame->bytes.size();
  const auto inside = [size](kline::ByteRange r) { return r.offset + r.size <= size; };
  for (const auto& f : d.fields) FUZZ_CHECK(inside(f.bytes) && !f.name.empty());
  for (const auto& v : d.values) {
    FUZZ_CHECK(inside(v.bytes));
    FUZZ_CHECK(v.raw.size() == v.bytes.size);
    for (std::size_t i = 0; i < v.raw.size(); ++i) FUZZ_CHECK(v.raw[i] == d.frame->bytes[v.bytes.offset + i]);
    // A value, or the reason there is none.
    FUZZ_CHECK(v.text.empty() != v.missing.empty());
    if (v.number) FUZZ_CHECK(std::isfinite(*v.number));
  }
  for (const auto& c : d.codes) FUZZ_CHECK(inside(c.bytes) && c.code.size() == 5);
  for (const auto& item : d.identity) FUZZ_CHECK(inside(item.bytes) && item.raw.size() == item.bytes.size);
  FUZZ_CHECK(d.ok() == (d.error.empty()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> all(data, size);
  const decode::Decoded whole = decode::Decode(all);
  CheckDecode(whole);
  FUZZ_CHECK(whole.ok() == kline::ParseFrame(all).ok());
  if (size < 2) return 0;
  const std::size_t split = std::min<std::size_t>(data[0], size - 1);
  const auto request = kline::ParseFrame(all.subspan(1, split));
  const auto reply = kline::ParseFrame(all.subspan(1 + split));
  if (request.frame && reply.frame) CheckDecode(decode::DecodeReply(*reply.frame, *request.frame));
  return 0;
}
