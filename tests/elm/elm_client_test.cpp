// The ELM327 client against the simulated chips: the set-up dialogue, the
// wake-ups the window asks for, requests, and a chip or an ECU that stops
// answering.

#include <gtest/gtest.h>

#include "chip_rig.h"

namespace elm_test {
namespace {

using elm::ChipError;
using elm::WakeRequest;

const std::vector<std::uint8_t> kStartComm = Bytes({0x81, 0x11, 0xF1, 0x81, 0x04});
const std::vector<std::uint8_t> kStartCommReply = Bytes({0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4});
const std::vector<std::uint8_t> kTesterPresent = Bytes({0x81, 0x11, 0xF1, 0x3E, 0xC1});
const std::vector<std::uint8_t> kObdPids = Bytes({0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4});

WakeRequest FastInit() {
  WakeRequest w;
  w.kind = WakeRequest::Kind::kFastInit;
  w.start_request = kStartComm;
  w.first_request = kStartComm;
  return w;
}

WakeRequest FiveBaud(std::uint8_t address = 0x33) {
  WakeRequest w;
  w.kind = WakeRequest::Kind::kFiveBaud;
  w.address = address;
  w.first_request = kObdPids;
  return w;
}

TEST(ElmClient, SetsUpEachChipAndNamesIt) {
  struct Case {
    const char* chip;
    std::uint32_t baud;
    const char* name;
    const char* description;
    std::set<std::string> refused;
  };
  const Case cases[] = {
      {"elm327", 38400, "ELM327 v1.5", "OBDII to RS232 Interpreter", {"STI"}},
      {"elm327-clone", 38400, "ELM327 v2.1", "OBDII to RS232 Interpreter", {"STI"}},
      {"stn1110", 115200, "STN1110 v4.6.1 (OBDLink SX r4.2)", "OBDII to RS232 Interpreter", {}},
  };
  for (const Case& c : cases) {
    ChipRig rig(c.chip, "default");
    ASSERT_TRUE(rig.Start()) << c.chip << ": " << rig.failed.value_or("");
    EXPECT_EQ(rig.ready->baud, c.baud) << c.chip;
    EXPECT_EQ(rig.ready->Name(), c.name) << c.chip;
    EXPECT_EQ(rig.ready->description, c.description) << c.chip;
    EXPECT_EQ(rig.ready->refused, c.refused) << c.chip;
    EXPECT_TRUE(rig.ready->headers) << c.chip;
    EXPECT_TRUE(rig.ready->long_replies) << c.chip;
  }
}

TEST(ElmClient, TheSetUpDialogueCommandByCommand) {
  ChipRig rig("stn1110", "default");  // at 115200: two rates answer nothing first
  ASSERT_TRUE(rig.Start());
  EXPECT_EQ(rig.dialogue, (std::vector<std::string>{
                              "ATI -> (no answer)",  // 38400
                              "ATI -> (no answer)",  // 9600
                              "ATI -> ELM327 v1.4b",
                              "ATZ -> ELM327 v1.4b",
                              "ATE0 -> OK",
                              "ATL0 -> OK",
                              "ATI -> ELM327 v1.4b",
                              "AT@1 -> OBDII to RS232 Interpreter",
                              "STI -> STN1110 v4.6.1",
                              "STDI -> OBDLink SX r4.2",
                              "ATH1 -> OK",
                              "ATAL -> OK",
                          }));
}

TEST(ElmClient, FastInitWithAtfiAndWithoutIt) {
  // The chip with ATFI wakes the bus itself; the copy without it wakes the
  // bus for the first request.
  for (const char* chip : {"elm327", "elm327-clone"}) {
    ChipRig rig(chip, "default");
    ASSERT_TRUE(rig.Start()) << chip;
    const std::size_t from = rig.commands.size();
    ASSERT_TRUE(rig.Wake(FastInit())) << chip << ": " << rig.woken->error_text;
    const bool genuine = std::string(chip) == "elm327";
    EXPECT_EQ(rig.Commands(from),
              genuine ? (std::vector<std::string>{"ATSP5", "ATSH 81 11 F1", "ATWM 81 11 F1 3E", "ATFI", "ATKW", "81"})
                      : (std::vector<std::string>{"ATSP5", "ATSH 81 11 F1", "ATWM 81 11 F1 3E", "ATFI", "81"}))
        << chip;
    EXPECT_EQ(rig.woken->protocol, 5);
    EXPECT_EQ(rig.woken->how, genuine ? "ATFI" : "the first request (the chip has no ATFI)") << chip;
    ASSERT_TRUE(rig.woken->key_bytes) << chip;
    EXPECT_EQ(*rig.woken->key_bytes, (std::pair<std::uint8_t, std::uint8_t>{0xEF, 0x8F})) << chip;
    ASSERT_TRUE(rig.woken->first_reply) << chip;
    ASSERT_EQ(rig.woken->first_reply->reply.lines.size(), 1U) << chip;
    EXPECT_EQ(rig.woken->first_reply->reply.lines[0].bytes, kStartCommReply) << chip;
    EXPECT_TRUE(rig.woken->notes.empty());
    EXPECT_EQ(rig.client.Info().Refused("ATFI"), !genuine) << chip;

    // A request: the header is the chip's already, so only the data goes.
    const std::size_t before = rig.commands.size();
    const auto& r = rig.Request(kTesterPresent);
    ASSERT_TRUE(r.ok()) << chip << ": " << elm::DescribeError(*r.error);
    EXPECT_EQ(rig.Commands(before), std::vector<std::string>{"3E"});
    ASSERT_EQ(r.reply.lines.size(), 1U);
    ASSERT_TRUE(r.reply.lines[0].frame);
    EXPECT_TRUE(r.reply.lines[0].frame->checksum_ok());
    EXPECT_EQ(r.reply.lines[0].bytes, Bytes({0x81, 0xF1, 0x11, 0x7E, 0x01}));
    EXPECT_GT(r.round_trip, 50ms);  // P3 min, the bytes, P2 and the chip's wait after the reply
  }
}

TEST(ElmClient, FiveBaudFindsTheProtocolByTheKeyWords) {
  struct Case {
    const char* chip;
    const char* ecu;
    int protocol;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> key_bytes;
    const char* how;
  };
  const Case cases[] = {
      {"elm327", "iso9141", 3, std::pair<std::uint8_t, std::uint8_t>{0x08, 0x08}, "ATSI"},
      {"elm327", "kwp2000", 4, std::pair<std::uint8_t, std::uint8_t>{0xEF, 0x8F}, "ATSI"},
      {"elm327-clone", "iso9141", 3, std::nullopt, "the first request (the chip has no ATSI)"},
      // The copy checks the key words and cannot be told not to: the ISO
      // 9141-2 init fails, the KWP one works.
      {"elm327-clone", "kwp2000", 4, std::nullopt, "the first request (the chip has no ATSI)"},
  };
  for (const Case& c : cases) {
    ChipRig rig(c.chip, c.ecu);
    ASSERT_TRUE(rig.Start()) << c.chip;
    ASSERT_TRUE(rig.Wake(FiveBaud())) << c.chip << "/" << c.ecu << ": " << rig.woken->error_text;
    EXPECT_EQ(rig.woken->protocol, c.protocol) << c.chip << "/" << c.ecu;
    EXPECT_EQ(rig.woken->key_bytes, c.key_bytes) << c.chip << "/" << c.ecu;
    EXPECT_EQ(rig.woken->how, c.how) << c.chip << "/" << c.ecu;
    ASSERT_TRUE(rig.woken->first_reply);
    ASSERT_EQ(rig.woken->first_reply->reply.lines.size(), 1U) << c.chip << "/" << c.ecu;
    EXPECT_EQ(rig.woken->first_reply->reply.lines[0].frame->service(), 0x41);
  }
}

TEST(ElmClient, AWakeUpNothingAnswers) {
  ChipRig rig("elm327", "kwp2000");
  ASSERT_TRUE(rig.Start());
  rig.line->SetSilent(true);
  EXPECT_FALSE(rig.Wake(FastInit()));
  EXPECT_EQ(rig.woken->error, ChipError::kBusInit);
  EXPECT_EQ(rig.woken->error_text, "ATFI: BUS INIT: ...ERROR: the ECU did not answer the chip's wake-up");
  EXPECT_FALSE(rig.Wake(FiveBaud()));
  EXPECT_EQ(rig.woken->error, ChipError::kBusInit);
  EXPECT_EQ(rig.woken->protocol, 4);  // tried ISO 9141-2, then KWP

  // An address no ECU has; a copy without ATIIA cannot even ask for it.
  rig.line->SetSilent(false);
  EXPECT_FALSE(rig.Wake(FiveBaud(0x11)));
  EXPECT_EQ(rig.woken->error, ChipError::kBusInit);
}

TEST(ElmClient, TheEcuFallsSilentMidPoll) {
  ChipRig rig("elm327", "default");
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.Wake(FastInit()));
  ASSERT_TRUE(rig.Request(kTesterPresent).ok());
  rig.line->SetSilent(true);
  const auto& silent = rig.Request(kTesterPresent);
  EXPECT_EQ(silent.error, ChipError::kNoData);
  rig.line->SetSilent(false);
  EXPECT_TRUE(rig.Request(kTesterPresent).ok());
}

TEST(ElmClient, TheChipStopsAnsweringMidPoll) {
  ChipRig rig("elm327", "default");
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.Wake(FastInit()));
  ASSERT_TRUE(rig.Request(kTesterPresent).ok());
  rig.line->SetChipFault(sim::ChipFault::kMute);
  const sim::Time asked = rig.clock.Now();
  const auto& lost = rig.Request(kTesterPresent);
  EXPECT_EQ(lost.error, ChipError::kNoAnswer);
  EXPECT_EQ(rig.clock.Now() - asked, 3s);  // the request's time allowed
  // Each request waits its time and says so; once the chip is back, the
  // next one is answered.
  EXPECT_EQ(rig.Request(kTesterPresent).error, ChipError::kNoAnswer);
  rig.line->SetChipFault(sim::ChipFault::kNone);
  EXPECT_TRUE(rig.Request(kTesterPresent).ok());
}

// Stored codes (mode 03) from an ECU that answers responsePending twice,
// 1.5 s apart, and the codes 1.5 s after: past the request's 3 s, the client waits
// on as the chip does.
const std::vector<std::uint8_t> kStoredCodes = Bytes({0x81, 0x11, 0xF1, 0x03, 0x86});

TEST(ElmClient, WaitsForTheAnswerAfterResponsePending) {
  for (const char* chip : {"elm327", "elm327-clone"}) {
    SCOPED_TRACE(chip);
    ChipRig rig(chip, "kwp2000+pending-codes");
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.Wake(FastInit()));
    const sim::Time asked = rig.clock.Now();
    const auto& codes = rig.Request(kStoredCodes);
    ASSERT_TRUE(codes.ok()) << elm::DescribeError(*codes.error);
    ASSERT_EQ(codes.reply.lines.size(), 4U);  // two responsePending, then four codes in two frames
    for (std::size_t i = 0; i < 4; ++i) {
      if (i < 2) {
        EXPECT_EQ(elm::HexBytes(codes.reply.lines[i].frame->data()), "7F 03 78");
      } else {
        EXPECT_EQ(codes.reply.lines[i].frame->service(), 0x43);
      }
    }
    EXPECT_GT(rig.clock.Now() - asked, 3s);
    EXPECT_TRUE(rig.late.empty());
    // The next request gets its own answer.
    const auto& present = rig.Request(kTesterPresent);
    ASSERT_TRUE(present.ok());
    EXPECT_EQ(present.reply.lines.front().frame->service(), 0x7E);
  }
}

// However often the ECU says it is still at work, a request is given up at
// the cap (here before the codes come, 3 s after the request).
TEST(ElmClient, ResponsePendingUpToTheCap) {
  elm::ClientSettings settings;
  settings.request = 1s;
  settings.pending_cap = 2500ms;
  ChipRig rig("elm327", "kwp2000+pending-codes", settings);
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.Wake(FastInit()));
  const sim::Time asked = rig.clock.Now();
  EXPECT_EQ(rig.Request(kStoredCodes).error, ChipError::kNoAnswer);
  EXPECT_EQ(rig.clock.Now() - asked, 2500ms);
}

// A request given up on while the chip still waits for the ECU: its late
// answer is never taken for the next request's, whether the next one goes
// out at once (the chip is stopped first) or after the late answer came.
TEST(ElmClient, AnAnswerAfterAGiveUpIsNotTheNextOnes) {
  for (const bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "at once" : "later");
    elm::ClientSettings settings;
    settings.request = 1s;
    settings.pending_cap = 1s;
    ChipRig rig("elm327", "kwp2000+pending-codes", settings);
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.Wake(FastInit()));
    EXPECT_EQ(rig.Request(kStoredCodes).error, ChipError::kNoAnswer);
    if (!at_once) {
      (void)rig.Run([] { return false; }, 8s);  // the late answer comes meanwhile
    }
    const std::size_t before = rig.commands.size();
    const auto& present = rig.Request(kTesterPresent);
    EXPECT_EQ(rig.Commands(before), (std::vector<std::string>{"3E"}));
    ASSERT_TRUE(present.ok()) << elm::DescribeError(*present.error);
    ASSERT_EQ(present.reply.lines.size(), 1U);
    EXPECT_EQ(present.reply.lines.front().frame->service(), 0x7E);
    ASSERT_EQ(rig.late.size(), 1U);
    if (at_once) {
      EXPECT_EQ(rig.late.front(), "03 -> 83 F1 11 7F 03 78 7F | STOPPED");
    } else {
      EXPECT_EQ(rig.late.front().substr(0, 28), "03 -> 83 F1 11 7F 03 78 7F |");
    }
  }
}

TEST(ElmClient, NoChipAtAnyRate) {
  ChipRig rig("elm327", "default");
  rig.line->SetChipFault(sim::ChipFault::kMute);
  EXPECT_FALSE(rig.Start());
  EXPECT_EQ(*rig.failed, "no ELM327-type chip answered ATI at 38400, 9600, 115200, 230400 or 500000 baud");
  EXPECT_EQ(rig.commands.size(), 10U);  // twice round the five rates
}

TEST(ElmClient, RequestsUnderAnotherHeaderAndTooLongOnes) {
  ChipRig rig("elm327", "default");
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.Wake(FastInit()));
  // The OBD functional header: ATSH first, then the data.
  const std::size_t before = rig.commands.size();
  const auto& obd = rig.Request(Bytes({0xC2, 0x33, 0xF1, 0x01, 0x00, 0xE7}));
  EXPECT_EQ(rig.Commands(before), (std::vector<std::string>{"ATSH C2 33 F1", "0100"}));
  ASSERT_TRUE(obd.ok());
  EXPECT_EQ(obd.reply.lines[0].frame->service(), 0x41);
  // Nine data bytes: the chip sends at most eight.
  EXPECT_EQ(rig.Request(Bytes({0x89, 0x11, 0xF1, 1, 2, 3, 4, 5, 6, 7, 8, 9})).error, ChipError::kTooLong);
}

}  // namespace
}  // namespace elm_test
