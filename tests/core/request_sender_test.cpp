#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hex_codec.h"
#include "core/request_sender.h"
#include "serial/comm32.h"

namespace core {
using serial::ECommsError;
using serial::kMsgCannotOpen;
namespace {

// A link that records whether it was opened and what was written.
class FakeLink : public RequestLink {
 public:
  bool IsOpen() const override { return open; }
  void EnsurePortOpen() override {
    ++opens;
    if (fail_open) throw ECommsError(kMsgCannotOpen, 2);
    open = true;
  }
  void Write(const ByteString& bytes) override {
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) s += (i ? " " : "") + HexByte(bytes[i]);
    writes.push_back(s);
  }
  bool open = false;
  bool fail_open = false;
  int opens = 0;
  std::vector<std::string> writes;
};

struct SendCase {
  const char* name;
  std::string text;
  bool checksum;
  bool opened;           // port open afterwards (starts closed)
  bool rxhex_emptied;
  std::vector<std::string> writes;
};

TEST(SendHexCommand, EdgeCaseTable) {
  const std::string digits254(254, 'A');
  const SendCase cases[] = {
      {"with checksum", "68 6A F1 01 0C", true, true, true, {"68 6A F1 01 0C D0"}},
      {"without checksum", "68 6A F1 01 0C", false, true, true, {"68 6A F1 01 0C"}},
      {"no spaces lower case", "686af1010c", false, true, true, {"68 6A F1 01 0C"}},
      {"extra spaces", " 68  6A F1 01 0C  ", false, true, true, {"68 6A F1 01 0C"}},
      {"odd length", "68 6A F", true, false, false, {}},
      {"empty", "", true, false, false, {}},
      {"tab between pairs", "68\t6A", true, false, false, {}},
      {"bad pair", "68 6G 01", true, true, true, {"68 68"}},
      {"0x12", "0x12", false, true, true, {""}},
      {"GG with checksum", "GG", true, true, true, {"00"}},
      {"GG without checksum", "GG", false, true, true, {""}},
      {"FF 01 wraps", "FF 01", true, true, true, {"FF 01 00"}},
      {"255 digits", std::string(255, 'A'), true, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLink link;
    ReceiveBuffers buffers;
    buffers.RxHex = ReplyText("48 6B ");
    SendHexCommand(c.text, c.checksum, link, buffers);
    EXPECT_EQ(link.open, c.opened);
    EXPECT_EQ(buffers.RxHex.empty(), c.rxhex_emptied);
    EXPECT_EQ(link.writes, c.writes);
    // The echo to remove is what was written, checksum included.
    EXPECT_EQ(buffers.sent_echo, c.writes.empty() ? "" : c.writes[0]);
  }
}

TEST(SendHexCommand, Sends127Or128BytesFrom254Digits) {
  for (bool checksum : {false, true}) {
    FakeLink link;
    ReceiveBuffers buffers;
    SendHexCommand(std::string(254, 'A'), checksum, link, buffers);
    ASSERT_EQ(link.writes.size(), 1u);
    EXPECT_EQ((link.writes[0].size() + 1) / 3, checksum ? 128u : 127u);
  }
}

TEST(SendHexCommand, FailedOpenLeavesRxHexAndWritesNothing) {
  FakeLink link;
  link.fail_open = true;
  ReceiveBuffers buffers;
  buffers.RxHex = ReplyText("55 ");
  EXPECT_THROW(SendHexCommand("68 6A", true, link, buffers), ECommsError);
  EXPECT_EQ(buffers.RxHex.str(), "55 ");
  EXPECT_TRUE(link.writes.empty());
}

TEST(SendHexCommand, OpenPortIsNotReopened) {
  FakeLink link;
  link.open = true;
  ReceiveBuffers buffers;
  SendHexCommand("33", false, link, buffers);
  EXPECT_EQ(link.opens, 0);
  EXPECT_EQ(link.writes, std::vector<std::string>{"33"});
}

}  // namespace
}  // namespace core
