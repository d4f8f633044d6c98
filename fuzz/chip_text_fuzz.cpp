// Any bytes as an ELM327-type chip's answer and as what is typed at the
// simulated chip. The client's reader, fed in pieces whose sizes the input
// picks, keeps its answer bounded and its lines free of line ends; the reply
// parser's frames hold (the start of) the bytes of their lines; the request splitter keeps
// to the bytes it was given. The simulated chip, fed the bytes as commands
// and its deadlines run, answers with text and its prompt and never stalls.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "elm/chip_reply.h"
#include "elm/chip_request.h"
#include "elm/prompt_reader.h"
#include "fuzz/fuzz_check.h"
#include "sim/elm327_chip.h"

namespace {

void Answer(std::span<const std::uint8_t> bytes) {
  elm::PromptReader reader;
  reader.Expect("0100");
  std::size_t at = 0;
  while (at < bytes.size() && !reader.Complete()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1 + bytes[at] % 17);
    (void)reader.Feed(bytes.data() + at, piece);
    at += piece;
  }
  const elm::ChipAnswer a = reader.Answer();
  FUZZ_CHECK(a.text.size() <= elm::kMaxAnswer);
  for (const std::string& line : a.lines) {
    FUZZ_CHECK(!line.empty());
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
  }
  for (bool headers : {true, false}) {
    const elm::ParsedReply reply = elm::ParseReply(a.lines, headers);
    for (const elm::ReplyLine& l : reply.lines) {
      FUZZ_CHECK(!l.bytes.empty());
      if (l.frame) {
        // A frame that ends before its line does is its line's start, and the rest is the problem.
        FUZZ_CHECK(l.frame->bytes.size() <= l.bytes.size());
        FUZZ_CHECK(std::equal(l.frame->bytes.begin(), l.frame->bytes.end(), l.bytes.begin()));
        if (l.problem.empty()) FUZZ_CHECK(l.frame->bytes == l.bytes);
      }
      if (!headers) FUZZ_CHECK(!l.frame);
    }
  }
  const elm::ChipRequest r = elm::SplitRequest(bytes.first(std::min<std::size_t>(bytes.size(), 300)));
  FUZZ_CHECK(r.data.size() <= bytes.size());
  if (!bytes.empty()) FUZZ_CHECK(!r.data.empty());
}

class Wiring final : public sim::ChipWiring {
 public:
  void ToTester(sim::Time, std::uint8_t value) override {
    FUZZ_CHECK(value == '\r' || value == '\n' || (value >= 0x20 && value <= 0x7E));
    ++said;
  }
  void ToKLine(const sim::KLineEvent&) override { ++on_kline; }
  void CancelKLine(sim::Time) override {}
  std::size_t said = 0;
  std::size_t on_kline = 0;
};

void Typed(std::span<const std::uint8_t> bytes) {
  Wiring wiring;
  sim::ChipProfile profile;
  profile.banner = "ELM327 v1.5";
  profile.stn_firmware = bytes.size() % 2 == 0 ? "STN1110 v4.6.1" : "";
  sim::Time t{};
  sim::Elm327Chip chip(profile, wiring, t);
  const auto run_to = [&](sim::Time until) {
    for (int i = 0; i < 10'000; ++i) {
      const auto due = chip.Deadline();
      if (!due || *due > until) return;
      chip.OnDeadline(*due);
    }
    const bool deadlines_end = false;
    FUZZ_CHECK(deadlines_end);
  };
  for (std::uint8_t b : bytes) {
    // A pause before the byte, longer after a CR: the chip's answers come meanwhile.
    t += b == '\r' ? std::chrono::milliseconds(500) : std::chrono::microseconds(260);
    run_to(t);
    chip.OnHostByte(t, b);
  }
  run_to(t + std::chrono::seconds(30));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  Answer(bytes);
  Typed(bytes.first(std::min<std::size_t>(size, 512)));
  return 0;
}
