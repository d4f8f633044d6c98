// The chip's answers as the client reads them, from a scripted port: every
// text of the chip, answers split over reads, echo, noise and overlong
// answers; and the tester's requests as the chip takes them.

#include <gtest/gtest.h>

#include <deque>

#include "elm/chip_info.h"
#include "elm/chip_reply.h"
#include "elm/chip_request.h"
#include "elm/elm327_client.h"
#include "elm/prompt_reader.h"

namespace {

using namespace std::chrono_literals;
using elm::ChipError;

std::vector<std::uint8_t> B(std::initializer_list<int> values) {
  std::vector<std::uint8_t> b;
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

// A port whose chip is the test: it sees what the client sends and hands
// the client the chip's bytes in whatever pieces the test chooses.
class ScriptedPort final : public elm::ChipTransport {
 public:
  core::Result<void> Reopen(std::uint32_t baud) override {
    rates.push_back(baud);
    return core::Ok();
  }
  bool Send(std::string_view text) override {
    sent.emplace_back(text);
    return true;
  }
  void WakeAt(elm::Time t) override { deadline = t; }
  elm::Time Now() const override { return now; }

  std::vector<std::uint32_t> rates;
  std::vector<std::string> sent;
  elm::Time deadline = elm::Time::max();
  elm::Time now{std::chrono::seconds(100)};
};

// A client on the scripted port, answered by the test.
struct Scripted {
  Scripted() {
    elm::ClientEvents e;
    e.ready = [this](const elm::ChipInfo& i) { info = i; };
    e.failed = [this](const std::string& why) { failed = why; };
    e.replied = [this](const elm::RequestResult& r) { replies.push_back(r); };
    client = std::make_unique<elm::Elm327Client>(port, e);
  }
  void Answer(const std::string& text) {
    client->OnReceived(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  // Sets the chip up: ATI at the first rate, then the usual answers.
  void SetUp() {
    client->Start();
    for (const char* a : {"ELM327 v1.5\r\r>", "\r\rELM327 v1.5\r\r>", "ATE0\rOK\r\r>", "OK\r\r>", "ELM327 v1.5\r\r>",
                          "OBDII to RS232 Interpreter\r\r>", "?\r\r>", "OK\r\r>", "OK\r\r>"}) {
      Answer(a);
    }
    ASSERT_TRUE(info.has_value());
  }
  void Elapse(elm::Duration d) {
    port.now += d;
    if (port.now >= port.deadline) client->OnDeadline();
  }

  ScriptedPort port;
  std::unique_ptr<elm::Elm327Client> client;
  std::optional<elm::ChipInfo> info;
  std::optional<std::string> failed;
  std::vector<elm::RequestResult> replies;
};

TEST(ElmAnswers, EachTextOfTheChipIsANamedError) {
  struct Case {
    const char* line;
    ChipError error;
  };
  const Case cases[] = {
      {"NO DATA", ChipError::kNoData},
      {"BUS INIT: ...ERROR", ChipError::kBusInit},
      {"BUS INIT: ERROR", ChipError::kBusInit},
      {"BUS INIT:ERROR", ChipError::kBusInit},
      {"UNABLE TO CONNECT", ChipError::kUnableToConnect},
      {"BUS BUSY", ChipError::kBusBusy},
      {"BUS ERROR", ChipError::kBusError},
      {"?", ChipError::kUnknownCommand},
      {"STOPPED", ChipError::kStopped},
      {"CAN ERROR", ChipError::kCanError},
      {"BUFFER FULL", ChipError::kBufferFull},
      {"DATA ERROR", ChipError::kDataError},
      {"<DATA ERROR", ChipError::kChecksum},
      {"<RX ERROR", ChipError::kReceiveError},
      {"FB ERROR", ChipError::kFeedback},
      {"LV RESET", ChipError::kLowVoltageReset},
      {"ACT ALERT", ChipError::kActivityAlert},
      {"!LP ALERT", ChipError::kActivityAlert},
      {"ERR94", ChipError::kInternal},
      {"no data", ChipError::kNoData},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elm::ErrorOfLine(c.line), c.error) << c.line;
    const elm::ParsedReply reply = elm::ParseReply({c.line}, true);
    EXPECT_EQ(reply.error, c.error) << c.line;
    EXPECT_FALSE(elm::ErrorMeaning(c.error).empty());
  }
  for (const char* fine :
       {"OK", "41 00 BE 3E 98 00", "BUS INIT: ...OK", "BUS INIT: OK", "ERROR", "ERR9", "ELM327 v1.5"}) {
    EXPECT_EQ(elm::ErrorOfLine(fine), std::nullopt) << fine;
  }
  EXPECT_EQ(elm::DescribeError(ChipError::kNoData), "NO DATA: the ECU did not answer within the chip's timeout");
}

TEST(ElmAnswers, DataLinesBecomeFramesWithTheirFaults) {
  const elm::ParsedReply reply =
      elm::ParseReply({"BUS INIT: ...OK", "83 F1 11 C1 EF 8F C4", "83F111C1EF8FC4", "83 F1 11 C1 EF 8F C5 <DATA ERROR",
                       "8A F1 11 5A 9B 01 02 03 04 05", "48 6B 10 43 01", "hello"},
                      true);
  EXPECT_EQ(reply.error, std::nullopt);
  EXPECT_EQ(reply.notes, std::vector<std::string>{"BUS INIT: ...OK"});
  EXPECT_EQ(reply.unexpected, std::vector<std::string>{"hello"});
  ASSERT_EQ(reply.lines.size(), 5U);
  for (int i : {0, 1}) {
    ASSERT_TRUE(reply.lines[i].frame) << i;
    EXPECT_TRUE(reply.lines[i].frame->checksum_ok()) << i;
    EXPECT_EQ(reply.lines[i].problem, "") << i;
  }
  EXPECT_TRUE(reply.lines[2].chip_flagged);
  ASSERT_TRUE(reply.lines[2].frame);
  EXPECT_FALSE(reply.lines[2].frame->checksum_ok());
  EXPECT_FALSE(reply.lines[2].problem.empty());
  EXPECT_EQ(reply.lines[3].problem, "the chip showed 7 of its data bytes and no checksum: long replies need ATAL");
  EXPECT_FALSE(reply.lines[4].problem.empty());  // 48 6B 10 43: the checksum cannot hold

  // Headers off: data alone.
  const elm::ParsedReply data = elm::ParseReply({"41 00 BE 3E 98 00"}, false);
  ASSERT_EQ(data.lines.size(), 1U);
  EXPECT_EQ(data.lines[0].bytes, B({0x41, 0x00, 0xBE, 0x3E, 0x98, 0x00}));
  EXPECT_FALSE(data.lines[0].frame);
  for (const char* bad : {"4", "41 0", "4 1", "GG", ""}) EXPECT_FALSE(elm::HexLine(bad)) << bad;
}

TEST(ElmAnswers, AnAnswerSplitOverReadsAndItsEcho) {
  elm::PromptReader r;
  r.Expect("0100");
  const std::string pieces[] = {"01", "00\r4", "1 00 BE 3E 98 00\r", "\r", ">"};
  for (std::size_t i = 0; i < std::size(pieces); ++i) {
    const bool done = r.Feed(reinterpret_cast<const std::uint8_t*>(pieces[i].data()), pieces[i].size());
    EXPECT_EQ(done, i + 1 == std::size(pieces)) << i;
  }
  const elm::ChipAnswer a = r.Answer();
  EXPECT_TRUE(a.echoed);
  EXPECT_EQ(a.lines, std::vector<std::string>{"41 00 BE 3E 98 00"});

  // Line feeds, a NUL before the prompt, the echo typed differently.
  r.Expect("AT SP 5");
  const std::string odd = std::string("atsp5\r\nOK\r\n\r\n") + '\0' + ">";
  EXPECT_TRUE(r.Feed(reinterpret_cast<const std::uint8_t*>(odd.data()), odd.size()));
  EXPECT_EQ(r.Answer().lines, std::vector<std::string>{"OK"});
  EXPECT_EQ(r.Answer().garbled, 0U);

  // Bytes that are no text are counted, an endless answer is cut.
  r.Expect("ATI");
  const std::vector<std::uint8_t> noise{0xC5, 0xCC, 0xCD, 0x8D};
  EXPECT_FALSE(r.Feed(noise.data(), noise.size()));
  EXPECT_EQ(r.Answer().garbled, 4U);
  const std::string flood(elm::kMaxAnswer + 100, 'A');
  EXPECT_FALSE(r.Feed(reinterpret_cast<const std::uint8_t*>(flood.data()), flood.size()));
  EXPECT_TRUE(r.Answer().cut);
  EXPECT_EQ(r.Answer().text.size(), elm::kMaxAnswer);
}

TEST(ElmAnswers, TheClientReadsAnswersInPiecesAndTimesOut) {
  Scripted s;
  s.SetUp();
  EXPECT_EQ(s.port.rates, std::vector<std::uint32_t>{38400});
  EXPECT_EQ(s.info->refused, std::set<std::string>{"STI"});

  // A request whose answer comes a few bytes at a time.
  s.client->Request(B({0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4}));
  EXPECT_EQ(s.port.sent.back(), "ATSH 68 6A F1\r");
  s.Answer("OK\r\r>");
  EXPECT_EQ(s.port.sent.back(), "0100\r");
  for (const char* piece : {"48 6B", " 10 41 00 BE 3E ", "98 00 98", "\r\r", ">"}) s.Answer(piece);
  ASSERT_EQ(s.replies.size(), 1U);
  ASSERT_TRUE(s.replies[0].ok());
  EXPECT_EQ(s.replies[0].reply.lines[0].bytes, B({0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0x98, 0x00, 0x98}));

  // No prompt within the time allowed.
  s.client->Request(B({0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4}));
  s.Answer("48 6B");
  s.Elapse(2999ms);
  EXPECT_EQ(s.replies.size(), 1U);
  s.Elapse(1ms);
  ASSERT_EQ(s.replies.size(), 2U);
  EXPECT_EQ(s.replies[1].error, ChipError::kNoAnswer);
  // What comes late, while nothing is asked, is dropped.
  s.Answer(" 10 41 00 BE 3E 98 00 98\r\r>");
  EXPECT_EQ(s.replies.size(), 2U);
}

TEST(ElmAnswers, AResetAnswerAfterTheNoiseOfABusyChip) {
  Scripted s;
  s.client->Start();
  s.Answer("STOPPED\r\r>");  // ATI interrupted something the chip was doing: still a chip at this rate
  ASSERT_EQ(s.port.sent.back(), "ATZ\r");
  s.Answer("?\r\r>");  // the rest of that ATI
  EXPECT_EQ(s.port.sent.back(), "ATZ\r");
  s.Answer("ATZ\r\r\rELM327 v1.5\r\r>");
  EXPECT_EQ(s.port.sent.back(), "ATE0\r");
}

TEST(ElmAnswers, RequestsAsTheChipTakesThem) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<elm::Header> header;
    std::vector<std::uint8_t> data;
    bool noted;
  };
  const Case cases[] = {
      {"KWP with checksum", B({0x81, 0x11, 0xF1, 0x3E, 0xC1}), elm::Header{0x81, 0x11, 0xF1}, B({0x3E}), false},
      {"KWP without checksum", B({0x82, 0x11, 0xF1, 0x21, 0x01}), elm::Header{0x82, 0x11, 0xF1}, B({0x21, 0x01}),
       false},
      {"KWP wrong checksum", B({0x81, 0x11, 0xF1, 0x3E, 0x00}), elm::Header{0x81, 0x11, 0xF1}, B({0x3E}), true},
      {"KWP length byte", B({0x80, 0x11, 0xF1, 0x01, 0x3E, 0xC1}), elm::Header{0x80, 0x11, 0xF1}, B({0x3E}), false},
      {"ISO 9141-2 with checksum", B({0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4}), elm::kIso9141Header, B({0x01, 0x00}),
       false},
      {"ISO 9141-2 without", B({0x68, 0x6A, 0xF1, 0x01, 0x0C}), elm::kIso9141Header, B({0x01, 0x0C}), false},
      {"data alone", B({0x01, 0x0C}), std::nullopt, B({0x01, 0x0C}), false},
      {"length past the end", B({0x85, 0x11, 0xF1, 0x3E}), elm::Header{0x85, 0x11, 0xF1}, B({0x3E}), true},
  };
  for (const Case& c : cases) {
    const elm::ChipRequest r = elm::SplitRequest(c.bytes);
    EXPECT_EQ(r.header, c.header) << c.what;
    EXPECT_EQ(r.data, c.data) << c.what;
    EXPECT_EQ(!r.note.empty(), c.noted) << c.what << ": " << r.note;
  }
  EXPECT_EQ(elm::HeaderCommand({0x81, 0x11, 0xF1}), "ATSH 81 11 F1");
  EXPECT_EQ(elm::KeepAliveCommand({0x82, 0x11, 0xF1}), "ATWM 81 11 F1 3E");
  EXPECT_EQ(elm::KeepAliveCommand({0xC1, 0x33, 0xF1}), "ATWM C1 33 F1 3E");
  EXPECT_EQ(elm::KeepAliveCommand(elm::kIso9141Header), "ATWM 68 6A F1 01 00");
}

TEST(ElmAnswers, AChipThatClaimsAVersionItIsNot) {
  elm::ChipInfo copy;
  copy.version = "ELM327 v2.1";
  copy.refused = {"ATFI", "ATSI", "ATKW", "STI"};
  EXPECT_EQ(copy.Doubt(),
            "It calls itself ELM327 v2.1 but refuses ATFI, ATSI, ATKW, which that version has: most likely a copy");
  copy.refused = {"STI"};
  EXPECT_EQ(copy.Doubt(), "");
  elm::ChipInfo old;
  old.version = "ELM327 v1.5";
  old.refused = {"ATFI"};
  EXPECT_EQ(old.Doubt(), "");
}

}  // namespace
