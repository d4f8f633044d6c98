// Figures of the decoder: what decoding a reply costs the window thread
// when a view shows it (a mode 01 reply, from its frame and from its bytes),
// the full text a tooltip shows, and the splitter's cost per reply byte.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bench/figure_sets.h"
#include "bench/figures.h"
#include "decode/decoder.h"
#include "kline/frame_parser.h"
#include "kline/frame_splitter.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

constexpr double kDecodeTargetUs = 5.0;  // a mode 01 reply, on the window thread

// The engine speed reply of the simulated ECU at idle.
const std::vector<std::uint8_t> kReply = {0x48, 0x6B, 0x10, 0x41, 0x0C, 0x0C, 0x30, 0x4C};

// Per-call microseconds of `work`, in rounds of `per_round` calls.
template <typename Work>
Stats PerCall(const BenchOptions& options, int per_round, Work&& work) {
  const int rounds = options.quick ? 20 : 200;
  std::vector<double> per_call;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < per_round; ++i) work();
    per_call.push_back(Us(Clock::now() - start) / per_round);
  }
  return Summarise(per_call);
}

Row DecodeRow(const std::string& figure, const Stats& s, int per_round, std::string note) {
  Row row;
  row.figure = figure;
  row.measured = Describe(s, " us", 3) + " per reply, rounds of " + std::to_string(per_round);
  row.target = "median <= " + Fixed(kDecodeTargetUs, 0) + " us per mode 01 reply";
  row.verdict = s.median <= kDecodeTargetUs ? Row::Verdict::kMet : Row::Verdict::kMissed;
  row.note = std::move(note);
  return row;
}

std::vector<Row> DecodeRows(const BenchOptions& options) {
  constexpr int kPerRound = 2000;
  const kline::Frame frame = *kline::ParseFrame(kReply).frame;
  std::size_t sink = 0;  // keeps the work from being optimised away
  std::vector<Row> rows;

  const Stats from_frame = PerCall(options, kPerRound, [&] { sink += decode::Decode(frame).values.size(); });
  rows.push_back(DecodeRow("decode: mode 01 reply (engine speed) from its frame", from_frame, kPerRound,
                           "summary, 8 fields, 1 value"));

  const Stats from_bytes = PerCall(options, kPerRound, [&] { sink += decode::Decode(kReply).values.size(); });
  rows.push_back(
      DecodeRow("decode: the same from its bytes (parse + decode)", from_bytes, kPerRound, "a log row's tooltip"));

  const Stats text = PerCall(options, kPerRound, [&] { sink += decode::FullText(decode::Decode(frame)).size(); });
  Row full;
  full.figure = "decode: mode 01 reply with its full text";
  full.measured = Describe(text, " us", 3) + " per reply";
  full.target = "reference (a tooltip's text)";
  full.verdict = Row::Verdict::kReference;
  rows.push_back(full);

  // The splitter on a polling session's replies, the echo skipped.
  const std::vector<std::uint8_t> request = {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0};
  kline::FrameSplitter splitter;
  kline::Stamp t{};
  const Stats split = PerCall(options, kPerRound, [&] {
    splitter.SkipEcho(request);
    splitter.Feed(request, t, std::chrono::microseconds(962));
    t += std::chrono::milliseconds(30);
    splitter.Feed(kReply, t, std::chrono::microseconds(962));
    t += std::chrono::milliseconds(60);
    splitter.Idle(t);
    sink += splitter.Take().size();
  });
  Row splitter_row;
  splitter_row.figure = "frame splitter: request echo and reply (14 bytes)";
  splitter_row.measured = Describe(split, " us", 3) + " per exchange";
  splitter_row.target = "reference";
  splitter_row.verdict = Row::Verdict::kReference;
  splitter_row.note = sink == 0 ? "nothing decoded" : "";
  rows.push_back(splitter_row);
  return rows;
}

}  // namespace

std::vector<Figure> DecodeFigures(const BenchOptions& options) {
  return {{"decode", [options] { return DecodeRows(options); }}};
}

}  // namespace bench
