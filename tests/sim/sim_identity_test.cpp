// What the simulated ECUs say of themselves, read as a tester reads it
// through the line on virtual time: mode 09's VIN and calibration IDs from
// their frames.

#include <gtest/gtest.h>

#include "ecu_session.h"

namespace sim_test {
namespace {

using namespace std::chrono_literals;

struct IdentityCase {
  const char* profile;
  std::string vin;
  std::vector<std::string> calibration_ids;
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.profile; }

const IdentityCase kIdentities[] = {
    {"default", "1KL9T3SG3R0012345", {"KL16MPI0107A0042"}},
    {"iso9141", "3KLTS4NA9P0045678", {"KL9141ENG0042A07", "KL9141TCM07"}},
    {"iso9141-strict", "3KLTS4NA9P0045678", {"KL9141ENG0042A07", "KL9141TCM07"}},
    {"kwp2000", "5KLWP2KB1S0078901", {"KLKWP20DSL031100"}},
    {"kwp2000-strict", "5KLWP2KB1S0078901", {"KLKWP20DSL031100"}},
};

// The data of each reply frame (header and checksum checked and taken off),
// one frame a chunk.
std::vector<Bytes> DataOf(const EcuSession& s, const std::vector<Bytes>& frames) {
  const std::size_t header = s.Reply({}).size() - 1;
  std::vector<Bytes> data;
  for (const auto& f : frames) {
    EXPECT_GT(f.size(), header + 1);
    if (f.size() <= header + 1) continue;
    EXPECT_EQ(f.back(), core::AdditiveChecksum(f.data(), f.size() - 1));
    data.emplace_back(f.begin() + static_cast<long>(header), f.end() - 1);
  }
  return data;
}

// Mode 09 frames 49 pid n b1 b2 b3 b4, n counting from 1: the bytes after n.
Bytes Gathered(const std::vector<Bytes>& data, std::uint8_t pid) {
  Bytes items;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const Bytes& d = data[i];
    EXPECT_EQ(d.size(), 7U);
    if (d.size() != 7) continue;
    EXPECT_EQ(d[0], 0x49);
    EXPECT_EQ(d[1], pid);
    EXPECT_EQ(d[2], i + 1) << "frame number";
    items.insert(items.end(), d.begin() + 3, d.end());
  }
  return items;
}

class EveryProfileIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(EveryProfileIdentity, VinFromItsFiveFrames) {
  const IdentityCase& c = GetParam();
  EcuSession s(c.profile);
  ASSERT_TRUE(s.WakeUp());
  const auto frames = DataOf(s, s.Ask({0x09, 0x02}));
  ASSERT_EQ(frames.size(), 5U);
  const Bytes items = Gathered(frames, 0x02);
  ASSERT_EQ(items.size(), 20U);
  EXPECT_EQ(Bytes(items.begin(), items.begin() + 3), (Bytes{0, 0, 0}));  // the first frame's filling
  EXPECT_EQ(std::string(items.begin() + 3, items.end()), c.vin);
  // How many frames the VIN takes, and which PIDs the ECU has.
  EXPECT_EQ(DataOf(s, s.Ask({0x09, 0x01})), (std::vector<Bytes>{{0x49, 0x01, 0x05}}));
  EXPECT_EQ(DataOf(s, s.Ask({0x09, 0x00})), (std::vector<Bytes>{{0x49, 0x00, 0xF0, 0x00, 0x00, 0x00}}));
}

TEST_P(EveryProfileIdentity, CalibrationIdsSixteenBytesEach) {
  const IdentityCase& c = GetParam();
  EcuSession s(c.profile);
  ASSERT_TRUE(s.WakeUp());
  const Bytes items = Gathered(DataOf(s, s.Ask({0x09, 0x04})), 0x04);
  ASSERT_EQ(items.size(), 16 * c.calibration_ids.size());
  for (std::size_t i = 0; i < c.calibration_ids.size(); ++i) {
    Bytes expected(c.calibration_ids[i].begin(), c.calibration_ids[i].end());
    expected.resize(16, 0x00);
    EXPECT_EQ(Bytes(items.begin() + static_cast<long>(16 * i), items.begin() + static_cast<long>(16 * (i + 1))),
              expected);
  }
  const auto frames = static_cast<std::uint8_t>(4 * c.calibration_ids.size());
  EXPECT_EQ(DataOf(s, s.Ask({0x09, 0x03})), (std::vector<Bytes>{{0x49, 0x03, frames}}));
}

INSTANTIATE_TEST_SUITE_P(Profiles, EveryProfileIdentity, ::testing::ValuesIn(kIdentities),
                         [](const ::testing::TestParamInfo<IdentityCase>& param_info) {
                           std::string n = param_info.param.profile;
                           for (auto& ch : n) ch = ch == '-' ? '_' : ch;
                           return n;
                         });

// The first frame as it goes on the line, for the reader who decodes it.
TEST(Vin, FirstFrameOnTheLine) {
  EcuSession s("default");
  ASSERT_TRUE(s.WakeUp());
  const auto frames = s.AskRaw(WithChecksum({0x68, 0x6A, 0xF1, 0x09, 0x02}));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0], WithChecksum({0x48, 0x6B, 0x10, 0x49, 0x02, 0x01, 0x00, 0x00, 0x00, '1'}));
}

// readEcuIdentification on the ISO 14230 ECUs: 5A, the option, the data.
TEST(ReadEcuIdentification, TextAndBinaryOptions) {
  struct Case {
    const char* profile;
    std::uint8_t option;
    std::string data;
  };
  const Case cases[] = {
      {"default", 0x90, "1KL9T3SG3R0012345"},
      {"default", 0x91, "KL0906033A"},
      {"default", 0x94, "SW10472215"},
      {"default", 0x95, "0107"},
      {"default", 0x97, "1.6 MPI R4"},
      {"default", 0x99, "\x20\x24\x05\x17"},  // the programming date in BCD
      {"kwp2000", 0x90, "5KLWP2KB1S0078901"},
      {"kwp2000", 0x91, "KL0906018AB"},
      {"kwp2000-strict", 0x97, "2.0 DIESEL R4"},
      {"kwp2000-strict", 0x99, "\x20\x23\x11\x02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.profile << " option " << std::hex << int{c.option});
    EcuSession s(c.profile);
    ASSERT_TRUE(s.WakeUp());
    Bytes reply{0x5A, c.option};
    reply.insert(reply.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(s.Ask({0x1A, c.option}), std::vector<Bytes>{s.Reply(reply)});
  }
}

// Option 80, every item at its width, is longer than a format byte can say:
// it comes with a length byte.
TEST(ReadEcuIdentification, TheDataTableTakesTheLengthByte) {
  EcuSession s("kwp2000");
  ASSERT_TRUE(s.WakeUp());
  const auto frames = s.Ask({0x1A, 0x80});
  ASSERT_EQ(frames.size(), 1U);
  const Bytes& f = frames[0];
  ASSERT_EQ(f.size(), 4 + 2 + 77 + 1U);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{0x80, 0xF1, 0x11, 79, 0x5A, 0x80}));
  EXPECT_EQ(f.back(), core::AdditiveChecksum(f.data(), f.size() - 1));
  const std::string table(f.begin() + 6, f.end() - 1);
  EXPECT_EQ(table.substr(0, 17), "5KLWP2KB1S0078901");
  EXPECT_EQ(table.substr(17, 16), "KL0906018AB     ");
  EXPECT_EQ(table.substr(33, 16), "SW20155107      ");
  EXPECT_EQ(table.substr(49, 8), "0311    ");
  EXPECT_EQ(table.substr(57, 16), "2.0 DIESEL R4   ");
  EXPECT_EQ(table.substr(73), std::string("\x20\x23\x11\x02"));
}

TEST(ReadEcuIdentification, AnOptionItDoesNotHave) {
  for (const Bytes& request : {Bytes{0x1A, 0x86}, Bytes{0x1A}, Bytes{0x1A, 0x90, 0x00}}) {
    SCOPED_TRACE(kline_test::HexText(request));
    EcuSession s("kwp2000");
    ASSERT_TRUE(s.WakeUp());
    EXPECT_EQ(s.Ask(request), std::vector<Bytes>{s.Reply({0x7F, 0x1A, 0x12})});
  }
}

// Vehicle information the ECU does not have, or a request of the wrong
// length: no answer, as in mode 01.
TEST(VehicleInformation, UnsupportedIsSilent) {
  for (const Bytes& data : {Bytes{0x09, 0x06}, Bytes{0x09, 0x0A}, Bytes{0x09}, Bytes{0x09, 0x02, 0x00}}) {
    SCOPED_TRACE(data.size());
    EcuSession s("iso9141");
    ASSERT_TRUE(s.WakeUp());
    EXPECT_TRUE(s.Ask(data).empty());
  }
  // An ECU without calibration IDs does not list them.
  sim::EcuProfile p = *sim::FindProfile("iso9141");
  p.identity.calibration_ids.clear();
  EcuSession s(p);
  ASSERT_TRUE(s.WakeUp());
  EXPECT_EQ(DataOf(s, s.Ask({0x09, 0x00})), (std::vector<Bytes>{{0x49, 0x00, 0xC0, 0x00, 0x00, 0x00}}));
  EXPECT_TRUE(s.Ask({0x09, 0x04}).empty());
}

}  // namespace
}  // namespace sim_test
