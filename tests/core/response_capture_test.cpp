#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hex_codec.h"
#include "core/response_capture.h"

namespace core {
namespace {

class FakeWindow : public CaptureWindow {
 public:
  void RestartCycleTimerIfRunning() override {
    if (timer_running) ++timer_restarts;
  }
  void AppendLogLine(const std::string& line) override { log.push_back(line); }
  int SelectedRequestIndex() const override { return selected; }
  std::string RequestRowText(int index) const override { return requests.at(static_cast<std::size_t>(index)); }
  int ReplyRowCount() const override { return static_cast<int>(replies.size()); }
  void PutReplyRow(int index, const std::string& text) override {
    if (index == ReplyRowCount()) replies.push_back(text);
    else replies.at(static_cast<std::size_t>(index)) = text;
  }

  bool timer_running = false;
  int timer_restarts = 0;
  int selected = 0;
  std::vector<std::string> requests{"68 6A F1 01 0C"};
  std::vector<std::string> replies = std::vector<std::string>(20);
  std::vector<std::string> log;
};

std::vector<std::uint8_t> Bytes(const std::string& hex) {
  auto b = ConvertHexText(hex);
  return {b->data(), b->data() + b->size()};
}

struct CaptureCase {
  const char* name;
  std::string row;
  bool sent_with_checksum;
  std::vector<std::string> chunks;  // hex text of each chunk
  std::vector<std::string> shown;   // ListBox2 row 0 after each chunk
};

// Request 68 6A F1 01 0C, echo first, then the reply 48 6B 10 41 0C 1B.
TEST(ResponseCapture, EchoRemovalTable) {
  const CaptureCase cases[] = {
      {"one chunk with checksum", "68 6A F1 01 0C", true,
       {"68 6A F1 01 0C D0 48 6B 10 41 0C 1B"},
       {" 48 6B 10 41 0C 1B "}},
      {"three chunks", "68 6A F1 01 0C", true,
       {"68 6A", "F1 01 0C D0 48", "6B 10 41 0C 1B"},
       {"68 6A ", " 48 ", " 48 6B 10 41 0C 1B "}},
      {"without checksum keeps first reply byte", "68 6A F1 01 0C", false,
       {"68 6A F1 01 0C 48 6B 10 41 0C 1B"},
       {" 48 6B 10 41 0C 1B "}},
      // The echo is what was written, however the row spells it.
      {"lower-case row", "68 6a f1 01 0c", true,
       {"68 6A F1 01 0C D0 48 6B"},
       {" 48 6B "}},
      {"row with a trailing blank", "68 6A F1 01 0C ", true,
       {"68 6A F1 01 0C D0 48 6B"},
       {" 48 6B "}},
      {"row without blanks", "686AF1010C", true,
       {"68 6A F1 01 0C D0", "48 6B"},
       {" ", " 48 6B "}},
      {"stray byte before echo goes with it", "68 6A F1 01 0C", true,
       {"00 68 6A F1 01 0C D0 48 6B"},
       {" 48 6B "}},
      {"reply repeating the request stays", "68 6A F1 01 0C", true,
       {"68 6A F1 01 0C D0", "68 6A F1 01 0C D0"},
       {" ", " 68 6A F1 01 0C D0 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow window;
    window.requests = {c.row};
    ReceiveBuffers buffers;
    auto sent = ConvertHexText(c.row);
    ASSERT_TRUE(sent);
    if (c.sent_with_checksum) (void)sent->Append(AdditiveChecksum(*sent));
    buffers.NoteSent(*sent);
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      auto bytes = Bytes(c.chunks[i]);
      CaptureChunk(bytes.data(), bytes.size(), buffers, window);
      EXPECT_EQ(window.replies[0], c.shown[i]) << "after chunk " << i;
    }
    EXPECT_EQ(window.log.size(), c.chunks.size());
  }
}

// A long chunk: continuation lines in the log, every byte in RxHex.
TEST(ResponseCapture, LongChunksKeepEveryByte) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::vector<std::size_t> line_lengths;
  };
  const Case cases[] = {
      {"85 bytes fill one line", 85, {255}},
      {"86 bytes continue on a second line", 86, {255, 3}},
      {"100 bytes", 100, {255, 45}},
      {"a KWP2000 message of 260 bytes", 260, {255, 255, 255, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow window;
    window.selected = -1;
    ReceiveBuffers buffers;
    std::vector<std::uint8_t> chunk(c.bytes);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i);
    CaptureChunk(chunk.data(), chunk.size(), buffers, window);
    std::vector<std::size_t> lengths;
    std::string joined;
    for (const auto& line : window.log) {
      lengths.push_back(line.size());
      joined += line;
    }
    EXPECT_EQ(lengths, c.line_lengths);
    EXPECT_EQ(joined, HexText(chunk.data(), chunk.size()));
    EXPECT_EQ(buffers.RxHex.str(), joined);
    EXPECT_EQ(buffers.RxRaw.size(), std::min<std::size_t>(c.bytes, 253));
    // No row selected: the reply list does not change.
    EXPECT_EQ(window.replies, std::vector<std::string>(20));
  }
}

TEST(ResponseCapture, RxRawKeepsTheLast253AndRxHexStopsAtItsCap) {
  FakeWindow window;
  ReceiveBuffers buffers;
  std::vector<std::uint8_t> chunk(32768);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i);
  CaptureChunk(chunk.data(), chunk.size(), buffers, window);
  EXPECT_EQ(buffers.RxRaw.size(), 253u);
  EXPECT_EQ(buffers.RxRaw[252], 0xFF);  // 32767 mod 256
  EXPECT_EQ(buffers.RxRaw[0], (32768 - 253) % 256);
  EXPECT_TRUE(buffers.RxHex.full());
  EXPECT_EQ(window.replies[0].size(), ReplyText::kMaxLength);

  const std::uint8_t more = 0x55;
  CaptureChunk(&more, 1, buffers, window);
  EXPECT_EQ(buffers.RxHex.size(), ReplyText::kMaxLength);  // full: new text dropped
  EXPECT_EQ(window.log.back(), "55 ");                      // but logged
  EXPECT_EQ(buffers.RxRaw[252], 0x55);
}

TEST(ResponseCapture, ReplyRowIndexRules) {
  const std::uint8_t byte = 0x55;
  for (int selected : {20, 21}) {
    FakeWindow window;
    window.requests = std::vector<std::string>(22, "11");
    window.selected = selected;
    ReceiveBuffers buffers;
    CaptureChunk(&byte, 1, buffers, window);
    EXPECT_EQ(window.replies.size(), selected == 20 ? 21u : 20u);
  }
}

TEST(ResponseCapture, RestartsOnlyARunningTimer) {
  const std::uint8_t byte = 0x55;
  FakeWindow window;
  ReceiveBuffers buffers;
  CaptureChunk(&byte, 1, buffers, window);
  EXPECT_EQ(window.timer_restarts, 0);
  window.timer_running = true;
  CaptureChunk(&byte, 1, buffers, window);
  EXPECT_EQ(window.timer_restarts, 1);
}

}  // namespace
}  // namespace core
