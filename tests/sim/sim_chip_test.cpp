// The simulated ELM327-type chips: what a serial terminal sees of them, and
// what the ECU behind them sees on the K-line.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/chip_terminal.h"

namespace {

using namespace std::chrono_literals;
using kline_test::ChipTerminal;
using Kind = sim::TraceEntry::Kind;
using Source = sim::TraceEntry::Source;

// A terminal on the chip, past its power-on banner, with the echo still on.
struct Chip : ChipTerminal {
  Chip(const std::string& chip = "elm327", const std::string& ecu = "default") : ChipTerminal(chip, ecu) {
    Open(sim::FindChip(chip)->baud_rate);
    (void)UntilPrompt(0);
  }
  // The chip's entries on the K-line.
  std::vector<sim::TraceEntry> ChipTrace() {
    std::vector<sim::TraceEntry> mine;
    for (const auto& e : line->Trace()) {
      if (e.source == Source::kAdapter) mine.push_back(e);
    }
    return mine;
  }
};

TEST(SimChip, PowerOnResetAndEchoAsATerminalShowsThem) {
  ChipTerminal t("elm327", "default");
  t.Open(38400);
  EXPECT_EQ(t.UntilPrompt(0), "\r\rELM327 v1.5\r\r>");
  EXPECT_EQ(t.Command("ATZ"), "ATZ\r\r\rELM327 v1.5\r\r>");
  EXPECT_EQ(t.Command("ATE0"), "ATE0\rOK\r\r>");
  EXPECT_EQ(t.Command("ATI"), "ELM327 v1.5\r\r>");
  EXPECT_EQ(t.Command("at@1"), "OBDII to RS232 Interpreter\r\r>");
  EXPECT_EQ(t.Command("ATL1"), "OK\r\n\r\n>");
  EXPECT_EQ(t.Command("ATDP"), "AUTO\r\n\r\n>");
  EXPECT_EQ(t.Command("ATL0"), "OK\r\r>");
  EXPECT_EQ(t.Command("ATSP5"), "OK\r\r>");
  EXPECT_EQ(t.Command("ATDP"), "ISO 14230-4 (KWP FAST)\r\r>");
  EXPECT_EQ(t.Command("ATDPN"), "5\r\r>");
  EXPECT_EQ(t.Command("AT SP A3"), "OK\r\r>");
  EXPECT_EQ(t.Command("ATDPN"), "A3\r\r>");
  EXPECT_EQ(t.Command("ATXYZ"), "?\r\r>");
  EXPECT_EQ(t.Command("STI"), "?\r\r>");
  // A CR alone repeats the last command.
  EXPECT_EQ(t.Command(""), "?\r\r>");
}

TEST(SimChip, EachChipNamesItselfAndKnowsItsCommands) {
  struct Case {
    const char* chip;
    const char* ati;
    const char* sti;
    const char* kw;
    const char* fi;  // ATFI on protocol 5, nothing behind it answering
  };
  const Case cases[] = {
      {"elm327", "ELM327 v1.5", "?", "1:00 2:00", "BUS INIT: ERROR"},
      {"elm327-clone", "ELM327 v2.1", "?", "?", "?"},
      {"stn1110", "ELM327 v1.4b", "STN1110 v4.6.1", "1:00 2:00", "BUS INIT: ERROR"},
  };
  for (const Case& c : cases) {
    Chip chip(c.chip, "default");
    chip.line->SetSilent(true);
    EXPECT_EQ(chip.Command("ATE0"), "ATE0\rOK\r\r>") << c.chip;
    EXPECT_EQ(chip.Command("ATI"), std::string(c.ati) + "\r\r>") << c.chip;
    EXPECT_EQ(chip.Command("STI"), std::string(c.sti) + "\r\r>") << c.chip;
    EXPECT_EQ(chip.Command("ATKW"), std::string(c.kw) + "\r\r>") << c.chip;
    EXPECT_EQ(chip.Command("ATSP5"), "OK\r\r>") << c.chip;
    EXPECT_EQ(chip.Command("ATFI"), std::string(c.fi) + "\r\r>") << c.chip;
  }
  Chip stn("stn1110");
  EXPECT_EQ(stn.Command("STDI"), "STDI\rOBDLink SX r4.2\r\r>");
}

TEST(SimChip, AtTheWrongRateNothingIsHeardAndNothingComesBack) {
  ChipTerminal t("elm327", "default");
  t.Open(9600);
  t.RunFor(2s);  // the power-on banner went by, garbled
  EXPECT_FALSE(t.received.empty());
  EXPECT_EQ(t.received.find('>'), std::string::npos);
  EXPECT_EQ(t.Command("ATI", 1s), "");
  t.Open(38400);
  EXPECT_EQ(t.Command("ATI"), "ATI\rELM327 v1.5\r\r>");
}

TEST(SimChip, FastInitAsTheEcuSeesItAndRequestsWithHeaders) {
  Chip chip("elm327", "default");
  (void)chip.Command("ATE0");
  EXPECT_EQ(chip.Command("ATH1"), "OK\r\r>");
  EXPECT_EQ(chip.Command("ATSP5"), "OK\r\r>");
  EXPECT_EQ(chip.Command("ATSH 81 11 F1"), "OK\r\r>");
  chip.line->ClearTrace();
  EXPECT_EQ(chip.Command("ATFI"), "BUS INIT: OK\r\r>");
  EXPECT_EQ(chip.line->EcuState(), sim::SimulatedEcu::State::kSession);
  // Low 25 ms, high 25 ms, then StartCommunication with the header's addresses.
  const auto trace = chip.ChipTrace();
  ASSERT_GE(trace.size(), 7U);
  EXPECT_EQ(trace[0].kind, Kind::kLineLow);
  EXPECT_EQ(trace[1].kind, Kind::kLineHigh);
  EXPECT_NEAR(sim::ToMs(trace[1].time - trace[0].time), 25, 0.01);
  EXPECT_NEAR(sim::ToMs(trace[2].time - trace[1].time), 25, 0.01);
  std::vector<std::uint8_t> sent;
  for (std::size_t i = 2; i < trace.size(); ++i) sent.push_back(trace[i].value);
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{0x81, 0x11, 0xF1, 0x81, 0x04}));
  EXPECT_EQ(chip.Command("ATKW"), "1:EF 2:8F\r\r>");

  // A request: header with its length, checksum, the reply with both.
  EXPECT_EQ(chip.Command("3E"), "81 F1 11 7E 01\r\r>");
  EXPECT_EQ(chip.Command("ATH0"), "OK\r\r>");
  EXPECT_EQ(chip.Command("3E"), "7E\r\r>");
  EXPECT_EQ(chip.Command("ATS0"), "OK\r\r>");
  EXPECT_EQ(chip.Command("0100"), "4100BE3E9800\r\r>");
}

TEST(SimChip, FiveBaudInitWithItsDotsAndTheKeyWordCheck) {
  Chip chip("elm327", "iso9141");
  (void)chip.Command("ATE0");
  (void)chip.Command("ATSP3");
  EXPECT_EQ(chip.Command("ATIIA 33"), "OK\r\r>");
  chip.line->ClearTrace();
  EXPECT_EQ(chip.Command("ATSI"), "BUS INIT: ...OK\r\r>");
  EXPECT_EQ(chip.Command("ATKW"), "1:08 2:08\r\r>");
  // The address went out at 5 baud: 33 is 1 1 0 0 1 1 0 0 after the start bit.
  const auto trace = chip.ChipTrace();
  ASSERT_GE(trace.size(), 5U);
  EXPECT_EQ(trace[0].kind, Kind::kLineLow);
  EXPECT_NEAR(sim::ToMs(trace[1].time - trace[0].time), 200, 0.01);
  EXPECT_EQ(chip.Command("ATH1"), "OK\r\r>");
  EXPECT_EQ(chip.Command("0100"), "48 6B 10 41 00 BE 3E 98 00 98\r\r>");

  // A KWP ECU's key words (EF 8F) are no ISO 9141-2 ones.
  Chip kwp("elm327", "kwp2000");
  (void)kwp.Command("ATE0");
  (void)kwp.Command("ATSP3");
  EXPECT_EQ(kwp.Command("ATSI"), "BUS INIT: ...ERROR\r\r>");
  EXPECT_EQ(kwp.Command("ATKW0"), "OK\r\r>");
  EXPECT_EQ(kwp.Command("ATSI"), "BUS INIT: ...OK\r\r>");
  (void)kwp.Command("ATKW1");
  (void)kwp.Command("ATSP4");
  EXPECT_EQ(kwp.Command("ATSI"), "BUS INIT: ...OK\r\r>");
}

TEST(SimChip, ItsTextsWhenThingsGoWrong) {
  Chip chip("elm327", "kwp2000");
  (void)chip.Command("ATE0");
  // Nothing answers a wake-up.
  chip.line->SetSilent(true);
  (void)chip.Command("ATSP5");
  EXPECT_EQ(chip.Command("0100"), "BUS INIT: ERROR\r\r>");
  (void)chip.Command("ATSP4");
  EXPECT_EQ(chip.Command("0100"), "BUS INIT: ...ERROR\r\r>");
  (void)chip.Command("ATSP0");
  EXPECT_EQ(chip.Command("0100", 20s), "SEARCHING...\rUNABLE TO CONNECT\r\r>");
  // Awake, but the ECU stops answering.
  chip.line->SetSilent(false);
  (void)chip.Command("ATSP5");
  EXPECT_EQ(chip.Command("ATFI"), "BUS INIT: OK\r\r>");
  chip.line->SetSilent(true);
  EXPECT_EQ(chip.Command("0100"), "NO DATA\r\r>");
  chip.line->SetSilent(false);
  // More data bytes than the chip sends without ATAL.
  EXPECT_EQ(chip.Command("01 02 03 04 05 06 07 08"), "?\r\r>");
  // A CAN protocol: there is no CAN bus.
  (void)chip.Command("ATSP6");
  EXPECT_EQ(chip.Command("0100"), "CAN ERROR\r\r>");
  (void)chip.Command("ATSP5");
  // Faults of the chip itself.
  chip.line->SetChipFault(sim::ChipFault::kBusBusy);
  EXPECT_EQ(chip.Command("0100"), "BUS BUSY\r\r>");
  chip.line->SetChipFault(sim::ChipFault::kNoFeedback);
  EXPECT_EQ(chip.Command("0100"), "FB ERROR\r\r>");
  chip.line->SetChipFault(sim::ChipFault::kNone);
}

TEST(SimChip, ACharacterWhileItWaitsForTheEcuStopsIt) {
  Chip chip("elm327", "kwp2000");
  (void)chip.Command("ATE0");
  (void)chip.Command("ATSP5");
  const std::size_t from = chip.received.size();
  chip.Type("0100\r");
  chip.RunFor(100ms);  // in the wake-up's idle wait
  chip.Type("X");
  EXPECT_EQ(chip.UntilPrompt(from), "BUS INIT: \rSTOPPED\r\r>");
  // The bus was never woken; the next request wakes it.
  EXPECT_EQ(chip.Command("3E"), "BUS INIT: OK\r7E\r\r>");
}

TEST(SimChip, AMuteChipAnswersNothingUntilItIsBack) {
  Chip chip("elm327", "default");
  (void)chip.Command("ATE0");
  chip.line->SetChipFault(sim::ChipFault::kMute);
  EXPECT_EQ(chip.Command("ATI", 3s), "");
  chip.line->SetChipFault(sim::ChipFault::kNone);
  EXPECT_EQ(chip.Command("ATI"), "ELM327 v1.5\r\r>");
}

TEST(SimChip, KeepsTheBusAwakeWithItsWakeupMessage) {
  Chip chip("elm327", "kwp2000");  // falls asleep after 5 s without traffic
  (void)chip.Command("ATE0");
  (void)chip.Command("ATSP5");
  (void)chip.Command("ATSH 81 11 F1");
  EXPECT_EQ(chip.Command("ATWM 81 11 F1 3E"), "OK\r\r>");
  EXPECT_EQ(chip.Command("ATFI"), "BUS INIT: OK\r\r>");
  chip.line->ClearTrace();
  chip.RunFor(12s);
  EXPECT_EQ(chip.line->EcuState(), sim::SimulatedEcu::State::kSession);
  const auto sent = sim::BytesFrom(chip.line->Trace(), Source::kAdapter);
  EXPECT_GE(sent.size(), 15U);  // one every 3 s
  EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + 5),
            (std::vector<std::uint8_t>{0x81, 0x11, 0xF1, 0x3E, 0xC1}));
  // Without them the ECU falls asleep and the next request gets no answer.
  EXPECT_EQ(chip.Command("ATSW 00"), "OK\r\r>");
  chip.RunFor(8s);
  EXPECT_EQ(chip.line->EcuState(), sim::SimulatedEcu::State::kAsleep);
  EXPECT_EQ(chip.Command("3E"), "NO DATA\r\r>");
}

TEST(SimChip, MultiFrameRepliesAndTheNumberOfRepliesToWaitFor) {
  Chip chip("elm327", "iso9141");  // mode 03 answers in two frames
  (void)chip.Command("ATE0");
  (void)chip.Command("ATSP3");
  (void)chip.Command("ATH1");
  (void)chip.Command("ATSI");
  const std::string both = chip.Command("03");
  EXPECT_EQ(std::count(both.begin(), both.end(), '\r'), 3) << both;
  const std::string one = chip.Command("031");
  EXPECT_EQ(std::count(one.begin(), one.end(), '\r'), 2) << one;
}

}  // namespace
