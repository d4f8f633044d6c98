// Reading, clearing and identifying through a whole session on the simulated
// line, for every profile and both wake-ups, with the values each ECU is
// seeded with; the refusals, the silences and an ECU that is not awake.
#include <gtest/gtest.h>

#include "decode/code_descriptions.h"
#include "diag_bench.h"
#include "sim/line_trace.h"

namespace diag_test {
namespace {

using diag::JobKind;
using Names = std::vector<std::string>;

enum class Wake { kFast, kFiveBaud };

struct Case {
  std::string profile;
  Wake wake;
  std::string protocol;  // the report's line about the link
  Names codes;           // "Trouble codes", items and values
  Names identity;        // "Identification"
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.profile << (c.wake == Wake::kFast ? " fast" : " 5-baud"); }

const Names kDefaultCodes = {"MIL (warning lamp): on", "confirmed codes (mode 01 PID 01): 2", "stored code: P0301",
                             "stored code: P0420", "pending code: P0171"};
const Names kKwpCodes = {"MIL (warning lamp): on", "confirmed codes (mode 01 PID 01): 4",
                         "stored code: P0301",     "stored code: P0420",
                         "stored code: P0134",     "stored code: P0442",
                         "pending code: P0171",    "pending code: P0300",
                         "pending code: P0128",    "pending code: U0101"};
const Names kIsoCodes = {"MIL (warning lamp): on", "confirmed codes (mode 01 PID 01): 5",
                         "stored code: P0301",     "stored code: P0302",
                         "stored code: P0420",     "stored code: P1130",
                         "stored code: P2096",     "pending code: P0171"};
const Names kDefaultIdentity = {"VIN: 1KL9T3SG3R0012345",
                                "calibration ID: KL16MPI0107A0042",
                                "VIN: 1KL9T3SG3R0012345",
                                "vehicle manufacturer's ECU hardware number: KL0906033A",
                                "system supplier's ECU software number: SW10472215",
                                "system supplier's ECU software version number: 0107",
                                "system name or engine type: 1.6 MPI R4",
                                "programming date: 2024-05-17"};
const Names kKwpIdentity = {"VIN: 5KLWP2KB1S0078901",
                            "calibration ID: KLKWP20DSL031100",
                            "VIN: 5KLWP2KB1S0078901",
                            "vehicle manufacturer's ECU hardware number: KL0906018AB",
                            "system supplier's ECU software number: SW20155107",
                            "system supplier's ECU software version number: 0311",
                            "system name or engine type: 2.0 DIESEL R4",
                            "programming date: 2023-11-02"};
const Names kIsoIdentity = {"VIN: 3KLTS4NA9P0045678", "calibration ID: KL9141ENG0042A07",
                            "calibration ID: KL9141TCM07"};

const std::string kKwpPhysical = "ISO 14230, key bytes EF 8F, requests to 11 from F1 (physical)";
const std::string kKwpFunctional = "ISO 14230, key bytes EF 8F, requests to 33 from F1 (functional)";
const std::string kIso = "ISO 9141-2, key bytes 08 08, requests 68 6A F1";

class EveryProfile : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    bench = std::make_unique<DiagBench>(c.profile);
    // The strict ECUs take a fast init only inside the standard's windows.
    bench->tester.low_ms = 25;
    bench->tester.high_ms = 25;
    ASSERT_TRUE(c.wake == Wake::kFast ? bench->FastInit() : bench->FiveBaud()) << bench->tracker.State().text;
  }
  std::unique_ptr<DiagBench> bench;
};

TEST_P(EveryProfile, ReadsTheSeededCodes) {
  const diag::Report report = bench->Run(JobKind::kReadCodes);
  EXPECT_EQ(report.title, "Reading the trouble codes");
  EXPECT_EQ(report.lines, Names{GetParam().protocol});
  EXPECT_EQ(Values(report, "Trouble codes"), GetParam().codes);
  EXPECT_FALSE(report.Failed());
}

TEST_P(EveryProfile, IdentifiesTheEcu) {
  const diag::Report report = bench->Run(JobKind::kIdentify);
  EXPECT_EQ(Values(report, "Identification"), GetParam().identity);
  EXPECT_FALSE(report.Failed());
}

// Clearing empties the codes and puts the lamp out, for as long as the
// simulated ECU lives; what is left is read again at once.
TEST_P(EveryProfile, ClearsAndReadsWhatIsLeft) {
  const diag::Report report = bench->Run(JobKind::kClearCodes);
  const bool kwp = GetParam().protocol != kIso;
  EXPECT_EQ(Rows(report, "Clearing"), Names{kwp ? "trouble codes cleared: yes [clearDiagnosticInformation, every group]"
                                                : "trouble codes cleared: yes [mode 04]"});
  const Names left =
      kwp ? Names{"MIL (warning lamp): off", "confirmed codes (mode 01 PID 01): 0", "trouble codes: none"}
          : Names{"MIL (warning lamp): off", "confirmed codes (mode 01 PID 01): 0", "stored codes (mode 03): none",
                  "pending codes (mode 07): none"};
  EXPECT_EQ(Values(report, "Trouble codes left"), left);
  EXPECT_FALSE(report.Failed());
  EXPECT_EQ(Values(bench->Run(JobKind::kReadCodes), "Trouble codes"), left);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, EveryProfile,
    ::testing::Values(Case{"default", Wake::kFast, kKwpPhysical, kDefaultCodes, kDefaultIdentity},
                      Case{"default", Wake::kFiveBaud, kKwpFunctional, kDefaultCodes, kDefaultIdentity},
                      Case{"kwp2000", Wake::kFast, kKwpPhysical, kKwpCodes, kKwpIdentity},
                      Case{"kwp2000", Wake::kFiveBaud, kKwpFunctional, kKwpCodes, kKwpIdentity},
                      Case{"kwp2000-strict", Wake::kFast, kKwpPhysical, kKwpCodes, kKwpIdentity},
                      Case{"kwp2000-strict", Wake::kFiveBaud, kKwpFunctional, kKwpCodes, kKwpIdentity},
                      Case{"iso9141", Wake::kFiveBaud, kIso, kIsoCodes, kIsoIdentity},
                      Case{"iso9141-strict", Wake::kFiveBaud, kIso, kIsoCodes, kIsoIdentity}));

// The status readDiagnosticTroubleCodesByStatus gives each code, and the
// descriptions of the user's code file.
TEST(ReadCodes, StatusAndDescriptions) {
  DiagBench b("default");
  ASSERT_TRUE(b.FastInit());
  const decode::CodeFileLoad file = decode::ParseCodeDescriptions("code,description\nP0301,Cylinder 1 misfire\n");
  ASSERT_TRUE(file.error.empty());
  const diag::Report report = b.Run(JobKind::kReadCodes, {&file.descriptions});
  const Names rows = Rows(report, "Trouble codes");
  ASSERT_EQ(rows.size(), 5U);
  EXPECT_EQ(rows[2].substr(0, 20), "stored code: P0301 [");
  EXPECT_NE(rows[2].find("present at the time of the request"), std::string::npos) << rows[2];
  EXPECT_NE(rows[2].find("(status E0)] (Cylinder 1 misfire)"), std::string::npos) << rows[2];
  EXPECT_NE(rows[4].find("pending code: P0171 [maturing (intermittent) at the time of the request (status 40)]"),
            std::string::npos)
      << rows[4];
}

struct Refusal {
  std::string profile;
  JobKind job;
  std::string section;
  Names rows;  // Rows() of the section
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.profile << " " << diag::JobName(r.job); }

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, AreNamed) {
  const Refusal& c = GetParam();
  DiagBench b(c.profile);
  ASSERT_TRUE(c.profile.starts_with("iso9141") ? b.FiveBaud() : b.FastInit());
  const diag::Report report = b.Run(c.job);
  EXPECT_EQ(Rows(report, c.section), c.rows);
  EXPECT_TRUE(report.Failed());
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, Refusals,
    ::testing::Values(
        Refusal{"kwp2000+refuse-clear",
                JobKind::kClearCodes,
                "Clearing",
                {"clear (clearDiagnosticInformation, every group): failed: clearDiagnosticInformation: "
                 "conditionsNotCorrect-requestSequenceError"}},
        Refusal{"iso9141+refuse-clear",
                JobKind::kClearCodes,
                "Clearing",
                {"clear (mode 04): failed: mode 04: conditionsNotCorrect-requestSequenceError"}},
        Refusal{"kwp2000+silent-clear",
                JobKind::kClearCodes,
                "Clearing",
                {"clear (mode 04): failed: no answer from the ECU"}},
        Refusal{"kwp2000+refuse-codes",
                JobKind::kReadCodes,
                "Trouble codes",
                {"MIL (warning lamp): on", "confirmed codes (mode 01 PID 01): 4",
                 "trouble codes (readDiagnosticTroubleCodesByStatus): failed: readDiagnosticTroubleCodesByStatus: "
                 "busy-repeatRequest (asked 3 times)"}},
        Refusal{"iso9141+refuse-codes",
                JobKind::kReadCodes,
                "Trouble codes",
                {"MIL (warning lamp): on", "confirmed codes (mode 01 PID 01): 5",
                 "stored codes (mode 03): failed: mode 03: busy-repeatRequest (asked 3 times)",
                 "pending codes (mode 07): failed: mode 07: busy-repeatRequest (asked 3 times)"}},
        Refusal{"kwp2000+silent-codes",
                JobKind::kReadCodes,
                "Trouble codes",
                {"MIL (warning lamp): on", "confirmed codes (mode 01 PID 01): 4",
                 "stored codes (mode 03): failed: no answer from the ECU",
                 "pending codes (mode 07): failed: no answer from the ECU"}},
        Refusal{"iso9141+silent-identify",
                JobKind::kIdentify,
                "Identification",
                {"vehicle information (mode 09): failed: no answer from the ECU"}},
        Refusal{"kwp2000+refuse-identify",
                JobKind::kIdentify,
                "Identification",
                {"vehicle information (mode 09): failed: mode 09: serviceNotSupported",
                 "ECU identification: not offered [readEcuIdentification: serviceNotSupported]"}}));

// A refused clear clears nothing: the codes are all still there.
TEST(ClearCodes, RefusedClearLeavesTheCodes) {
  DiagBench b("kwp2000+refuse-clear");
  ASSERT_TRUE(b.FastInit());
  EXPECT_EQ(Values(b.Run(JobKind::kClearCodes), "Trouble codes left"), kKwpCodes);
}

// responsePending before the answer: the answer is waited for (P2* after
// each), and the job goes on as usual.
TEST(Pending, TheAnswerAfterResponsePendingIsTaken) {
  for (const std::string profile : {"kwp2000+pending-codes", "iso9141+pending-codes"}) {
    SCOPED_TRACE(profile);
    DiagBench b(profile);
    ASSERT_TRUE(profile.starts_with("iso") ? b.FiveBaud() : b.FastInit());
    std::vector<int> pending;
    b.run.OnStep = [&](const diag::TransactionResult& r) { pending.push_back(r.pending); };
    const sim::Time from = b.clock.Now();
    const diag::Report report = b.Run(JobKind::kReadCodes);
    EXPECT_EQ(Values(report, "Trouble codes"), profile.starts_with("iso") ? kIsoCodes : kKwpCodes);
    EXPECT_FALSE(report.Failed());
    // Two responsePending, 1.5 s apart, then the answer 1.5 s later.
    EXPECT_EQ(pending[1], 2);
    EXPECT_GE(b.clock.Now() - from, 3000ms);
  }
  DiagBench b("kwp2000+pending-clear+pending-identify");
  ASSERT_TRUE(b.FastInit());
  EXPECT_FALSE(b.Run(JobKind::kClearCodes).Failed());
  EXPECT_EQ(Values(b.Run(JobKind::kIdentify), "Identification"), kKwpIdentity);
}

// Not awake: nothing goes on the line, and the report says why.
TEST(NotAwake, TheReportSaysWhy) {
  DiagBench b("kwp2000");
  EXPECT_EQ(Rows(b.Run(JobKind::kReadCodes), "Trouble codes"), Names{"ECU: failed: the port is closed"});
  b.s().EnsurePortOpen();
  EXPECT_EQ(Rows(b.Run(JobKind::kIdentify), "Identification"),
            Names{"ECU: failed: the ECU has not been woken since the port opened"});
  // Clearing never reaches an ECU that is not awake.
  EXPECT_EQ(Rows(b.Run(JobKind::kClearCodes), "Clearing"),
            Names{"ECU: failed: the ECU has not been woken since the port opened"});
  EXPECT_TRUE(sim::BytesFrom(b.line->Trace(), sim::TraceEntry::Source::kTester).empty());

  ASSERT_TRUE(b.FastInit());
  b.queue.RunFor(6s);  // past P3 max: the ECU has ended the session
  const diag::Report asleep = b.Run(JobKind::kReadCodes);
  ASSERT_EQ(asleep.sections.size(), 1U);
  EXPECT_EQ(Rows(asleep, "Trouble codes"),
            Names{"ECU: failed: the link fell asleep: nothing on the line for 6.0 s, longer than P3 max (5.0 s)"});
  // Woken again, it answers.
  ASSERT_TRUE(b.FastInit());
  EXPECT_EQ(Values(b.Run(JobKind::kReadCodes), "Trouble codes"), kKwpCodes);
}

TEST(NotAwake, AWakeUpWithoutAnAnswer) {
  DiagBench b("iso9141");  // no fast init
  EXPECT_FALSE(b.FastInit());
  EXPECT_EQ(b.tracker.State().text, "the last wake-up got no answer from the ECU");
  b.tester.address = "35";  // no ECU there
  EXPECT_FALSE(b.FiveBaud());
  EXPECT_EQ(b.tracker.State().readiness, diag::Readiness::kNoAnswer);
}

}  // namespace
}  // namespace diag_test
