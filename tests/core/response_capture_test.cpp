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
      {"lower-case row never matches", "68 6a f1 01 0c", true,
       {"68 6A F1 01 0C D0 48 6B"},
       {"68 6A F1 01 0C D0 48 6B "}},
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
    buffers.last_send_had_checksum = c.sent_with_checksum;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      auto bytes = Bytes(c.chunks[i]);
      CaptureChunk(bytes.data(), bytes.size(), buffers, window);
      EXPECT_EQ(window.replies[0], c.shown[i]) << "after chunk " << i;
    }
    EXPECT_EQ(window.log.size(), c.chunks.size());
  }
}

TEST(ResponseCapture, LogLineAndBufferLimits) {
  FakeWindow window;
  window.selected = -1;
  ReceiveBuffers buffers;
  std::vector<std::uint8_t> chunk(100, 0xAB);
  CaptureChunk(chunk.data(), chunk.size(), buffers, window);
  ASSERT_EQ(window.log.size(), 1u);
  EXPECT_EQ(window.log[0].size(), 255u);
  EXPECT_EQ(buffers.RxRaw.size(), 100u);
  EXPECT_EQ(buffers.RxHex.size(), 255u);
  // No row selected: the reply list does not change.
  EXPECT_EQ(window.replies, std::vector<std::string>(20));

  std::vector<std::uint8_t> more(200);
  for (std::size_t i = 0; i < more.size(); ++i) more[i] = static_cast<std::uint8_t>(i);
  CaptureChunk(more.data(), more.size(), buffers, window);
  EXPECT_EQ(buffers.RxRaw.size(), 253u);  // the last 253 of 300
  EXPECT_EQ(buffers.RxRaw[252], 199);
  EXPECT_EQ(buffers.RxRaw[0], 0xAB);
  EXPECT_EQ(buffers.RxHex.size(), 255u);  // full: new text dropped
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
