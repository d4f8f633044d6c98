// Replies to value records, and exchanges judged answered, refused or
// unanswered: a table of requests with what came back.
#include "values/exchange_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kline/frame_parser.h"
#include "tests/kline/frame_bytes.h"

namespace values {
namespace {

using kline_test::Hex;
using std::chrono::nanoseconds;

std::vector<kline::Frame> Frames(const std::vector<const char*>& hex, std::int64_t first_us = 50'000) {
  std::vector<kline::Frame> frames;
  std::int64_t t = first_us;
  for (const char* h : hex) {
    kline::FrameParse p = kline::ParseFrame(Hex(h));
    EXPECT_TRUE(p.frame) << h << ": " << p.error;
    if (!p.frame) continue;
    p.frame->last_time = nanoseconds(t * 1000);
    t += 40'000;
    frames.push_back(*p.frame);
  }
  return frames;
}

// "name=text unit [note]" for each record.
std::vector<std::string> Lines(const std::vector<ValueRecord>& records) {
  std::vector<std::string> out;
  for (const ValueRecord& r : records) {
    std::string line = r.name + "=" + r.text;
    if (!r.unit.empty()) line += " " + r.unit;
    if (!r.note.empty()) line += " [" + r.note + "]";
    out.push_back(line);
  }
  return out;
}

TEST(ExchangeValues, EachExchangeJudgedWithItsRecords) {
  struct Case {
    const char* what;
    const char* request;
    std::vector<const char*> replies;
    Outcome outcome;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"engine speed at idle",
       "68 6A F1 01 0C cs",
       {"48 6B 10 41 0C 0C 30 cs"},
       Outcome::kAnswered,
       {"engine speed=780 rpm"}},
      {"coolant at 20 C",
       "68 6A F1 01 05 cs",
       {"48 6B 10 41 05 3C cs"},
       Outcome::kAnswered,
       {"engine coolant temperature=20 °C"}},
      {"a text value",
       "68 6A F1 01 03 cs",
       {"48 6B 10 41 03 02 00 cs"},
       Outcome::kAnswered,
       {"fuel system 1=closed loop, using oxygen sensor feedback",
        "fuel system 2= [not reported (00: no such fuel system)]"}},
      {"a byte the PID marks unused",
       "68 6A F1 01 14 cs",
       {"48 6B 10 41 14 5A FF cs"},
       Outcome::kAnswered,
       {"oxygen sensor 1 voltage=0.45 V", "oxygen sensor 1 fuel trim= % [sensor not used in trim]"}},
      {"trouble codes",
       "68 6A F1 03 cs",
       {"48 6B 10 43 03 01 04 20 00 00 cs"},
       Outcome::kAnswered,
       {"trouble code=P0301", "trouble code=P0420"}},
      {"refused",
       "68 6A F1 03 cs",
       {"48 6B 10 7F 03 22 cs"},
       Outcome::kRefused,
       {"refused= [conditionsNotCorrect-requestSequenceError]"}},
      {"pending, then the answer",
       "C2 33 F1 03 cs",
       {"83 F1 11 7F 03 78 cs", "87 F1 11 43 03 01 00 00 00 00 cs"},
       Outcome::kAnswered,
       {"trouble code=P0301"}},
      {"pending, then nothing",
       "C2 33 F1 03 cs",
       {"83 F1 11 7F 03 78 cs"},
       Outcome::kNoAnswer,
       {"no answer= [responsePending, then nothing]"}},
      {"no reply", "68 6A F1 01 0D cs", {}, Outcome::kNoAnswer, {"no answer= [no reply]"}},
      {"a bad checksum only",
       "68 6A F1 01 0C cs",
       {"48 6B 10 41 0C 0C 30 00"},
       Outcome::kNoAnswer,
       {"no answer= [only frames with a bad checksum]"}},
  };
  const TimeBase time{10'000, 1'797'471'112'000'000};
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> request = Hex(c.request);
    const ExchangeValues v = ValuesOfExchange(request, Frames(c.replies), 3, time, nanoseconds(400'000'000));
    EXPECT_EQ(v.outcome, c.outcome) << c.what;
    EXPECT_EQ(Lines(v.records), c.lines) << c.what;
  }
}

TEST(ExchangeValues, RecordsCarryTheirTimeRowECUAndWhatWasAsked) {
  const std::vector<std::uint8_t> request = Hex("68 6A F1 01 0C cs");
  const TimeBase time{10'000, 1'797'471'112'000'000};
  ExchangeValues v =
      ValuesOfExchange(request, Frames({"48 6B 10 41 0C 0C 30 cs"}, 60'000), 6, time, nanoseconds(400'000'000));
  ASSERT_EQ(v.records.size(), 1u);
  const ValueRecord& r = v.records[0];
  EXPECT_EQ(r.since_open_us, 50'000);  // the reply's last byte, since the open
  EXPECT_EQ(r.wall_us, 1'797'471'112'050'000);
  EXPECT_EQ(r.row, 6);
  EXPECT_EQ(r.ecu, 0x10);
  EXPECT_EQ(r.service, 0x01);
  EXPECT_EQ(r.pid, 0x0C);
  EXPECT_EQ(r.number, 780.0);
  EXPECT_EQ(r.raw, (std::vector<std::uint8_t>{0x0C, 0x30}));

  // No answer: stamped when the wait ended, with the request's service and PID.
  v = ValuesOfExchange(request, {}, 6, time, nanoseconds(400'000'000));
  ASSERT_EQ(v.records.size(), 1u);
  EXPECT_EQ(v.records[0].since_open_us, 390'000);
  EXPECT_EQ(v.records[0].service, 0x01);
  EXPECT_EQ(v.records[0].pid, 0x0C);
  EXPECT_FALSE(v.records[0].ecu);
}

TEST(ExchangeValues, AReplyToAnotherPIDKeepsItsValuesWithTheWarning) {
  const std::vector<std::uint8_t> request = Hex("68 6A F1 01 0D cs");
  const ExchangeValues v =
      ValuesOfExchange(request, Frames({"48 6B 10 41 0C 0C 30 cs"}), 0, {}, nanoseconds(400'000'000));
  ASSERT_EQ(v.records.size(), 1u);
  EXPECT_EQ(v.records[0].name, "engine speed");
  EXPECT_FALSE(v.records[0].note.empty());
}

}  // namespace
}  // namespace values
