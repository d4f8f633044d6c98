// kline-tester --decode on a few lines: good frames, a bad checksum, lines
// from standard input, and what is no frame at all.
#include <gtest/gtest.h>

#include <sstream>

#include "app/decode_command.h"

namespace app {
namespace {

struct Output {
  int status;
  std::string out;
};

Output Decode(const std::vector<std::string>& frames, const std::string& input = {},
              const decode::CodeDescriptions* codes = nullptr) {
  std::istringstream in(input);
  std::ostringstream out;
  const int status = RunDecode(frames, in, out, codes);
  return {status, out.str()};
}

TEST(DecodeCommand, OneBlockPerFrameGiven) {
  const Output run = Decode({"48 6B 10 41 0C 0C 30 4C", "68 6a f1 01 0d d1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "48 6B 10 41 0C 0C 30 4C\n"
            "  mode 01 reply from 10: engine speed 780 rpm\n"
            "    header: 48: ISO 9141-2 header (reply)\n"
            "    target: 6B (OBD reply)\n"
            "    source: 10 (ECU)\n"
            "    data length: 4 bytes\n"
            "    service: 41: reply, mode 01: current data\n"
            "    PID: 0C: engine speed\n"
            "    engine speed: 780 rpm\n"
            "    checksum: 4C, good\n"
            "\n"
            "68 6A F1 01 0D D1\n"
            "  mode 01 request: vehicle speed (PID 0D)\n"
            "    header: 68: ISO 9141-2 header (request)\n"
            "    target: 6A (OBD request)\n"
            "    source: F1 (tester)\n"
            "    data length: 2 bytes\n"
            "    service: 01: mode 01: current data\n"
            "    PID: 0D: vehicle speed\n"
            "    checksum: D1, good\n");
}

TEST(DecodeCommand, BadFramesSayWhyAndFail) {
  const Output bad = Decode({"48 6B 10 41 0C 0C 30 4D"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("48 6B 10 41 0C 0C 30 4D\n  error: checksum 0x4D, expected 0x4C\n"
                         "  mode 01 reply from 10: engine speed 780 rpm (bad checksum)\n"),
            std::string::npos)
      << bad.out;
  struct Case {
    const char* frame;
    const char* out;
  };
  const Case cases[] = {
      {"83 F1 11 41 0D", "83 F1 11 41 0D\n  error: format byte says 3 data bytes, 2 received\n"},
      {"48 6B 1", "48 6B 1\n  error: an odd number of hex digits\n"},
      {"48 6B 10 4G", "48 6B 10 4G\n  error: not hex: 'G' at column 11\n"},
  };
  for (const auto& c : cases) {
    const Output run = Decode({c.frame});
    EXPECT_EQ(run.status, 1) << c.frame;
    EXPECT_EQ(run.out, c.out);
  }
  // One bad frame among good ones fails the run; the good ones are decoded.
  const Output mixed = Decode({"48 6B 10 41 0C 0C 30 4C", "83 F1 11 41 0D"});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_NE(mixed.out.find("engine speed 780 rpm"), std::string::npos);
}

// What is quoted without its header and checksum, as forum posts often do,
// is read as a frame's data beside the reason; a frame cut short is not.
TEST(DecodeCommand, DataWithoutHeaderIsReadAsDataBesideTheReason) {
  const Output negative = Decode({"7F 1A 11"});
  EXPECT_EQ(negative.status, 1);
  EXPECT_EQ(negative.out,
            "7F 1A 11\n"
            "  error: no data and no checksum after the header\n"
            "  read as a frame's data alone (service and parameters, no header, no checksum):\n"
            "    negative reply to readEcuIdentification: serviceNotSupported (11)\n"
            "      service: 7F: negative reply\n"
            "      refused service: 1A: readEcuIdentification\n"
            "      response code: 11: serviceNotSupported\n");
  const Output rpm = Decode({"41 0C 0C 30"});
  EXPECT_NE(rpm.out.find("    mode 01 reply: engine speed 780 rpm\n"), std::string::npos) << rpm.out;
  // Not a service the decoder knows: no guess.
  EXPECT_EQ(Decode({"AB CD"}).out.find("data alone"), std::string::npos);
}

TEST(DecodeCommand, LinesFromStandardInput) {
  const Output run = Decode({},
                            "48 6B 10 41 05 3C 45 \r\n"
                            "\n"
                            "   \n"
                            "68 6A F1 01 0C D0 48 6B 10 41 0C 0C 30 4C\n"
                            "83 F1 11 7F 21 78 9D");
  EXPECT_EQ(run.status, 0) << run.out;
  // The echo and its reply on one line are two blocks.
  std::vector<std::string> summaries;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) == 0 && line.rfind("    ", 0) != 0) summaries.push_back(line.substr(2));
  }
  EXPECT_EQ(summaries, (std::vector<std::string>{
                           "mode 01 reply from 10: engine coolant temperature 20 °C",
                           "mode 01 request: engine speed (PID 0C)",
                           "mode 01 reply from 10: engine speed 780 rpm",
                           "negative reply from 11 to readDataByLocalIdentifier: "
                           "requestCorrectlyReceived-ResponsePending (78): the answer follows",
                       }));
  const Output junk = Decode({}, "hello\n" + std::string(kMaxDecodeLineChars + 1, '4') + "\n48 6B 10 41 0C 0C 30 4C\n");
  EXPECT_EQ(junk.status, 1);
  EXPECT_NE(junk.out.find("hello\n  error: not hex: 'h' at column 1\n"), std::string::npos) << junk.out;
  EXPECT_NE(junk.out.find("line 2\n  error: longer than 64 KiB: not decoded\n"), std::string::npos);
  EXPECT_NE(junk.out.find("engine speed 780 rpm"), std::string::npos);
}

TEST(DecodeCommand, BytesTypedWithoutQuotesAreOneFrame) {
  const Output run = Decode({"48", "6B", "10", "41", "0C", "0C", "30", "4C"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("48 6B 10 41 0C 0C 30 4C\n", 0), 0U) << run.out;
  EXPECT_EQ(run.out.find("\n\n"), std::string::npos);  // one block
}

TEST(DecodeCommand, CodesWithTheUsersDescriptions) {
  decode::CodeDescriptions codes;
  ASSERT_TRUE(codes.Add(0x0301, "Cylinder 1 misfire"));
  const Output run = Decode({"48 6B 10 43 03 01 00 00 00 00 0A"}, {}, &codes);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("    trouble code: P0301: Cylinder 1 misfire\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace app
