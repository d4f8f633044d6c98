// Response capture through the window: Comm321ReceiveData reaches the log,
// the receive buffers and the reply row of the selected request. The rules
// themselves are covered by the core's table; this shows the wiring.
#include <gtest/gtest.h>

#include <vector>

#include "core/hex_codec.h"
#include "tests/support/virtual_platform.h"
#include "virtual_window_time.h"
#include "window_fixture.h"

namespace console {
namespace {

using testing::NoDevices;
using testing::WindowFixture;

std::vector<std::uint8_t> Bytes(const char* hex) {
  const auto bytes = core::ConvertHexText(hex);
  return {bytes->data(), bytes->data() + bytes->size()};
}

struct CaptureCase {
  const char* name;
  int selected;             // row of ListBox1, -1 for none
  std::vector<const char*> chunks;
  const char* last_log_line;
  int reply_row;            // the row of ListBox2 to look at
  const char* reply;        // its text afterwards
  int reply_rows;           // rows of ListBox2 afterwards
};

TEST(WindowCapture, ChunksReachTheLogAndTheReplyRow) {
  const CaptureCase cases[] = {
      {"echo and reply in one chunk", 6, {"68 6A F1 01 0C D0 48 6B 10 41 0C 1B"},
       "68 6A F1 01 0C D0 48 6B 10 41 0C 1B ", 6, " 48 6B 10 41 0C 1B ", 20},
      {"in three chunks", 6, {"68 6A", "F1 01 0C D0 48", "6B 10 41 0C 1B"}, "6B 10 41 0C 1B ", 6,
       " 48 6B 10 41 0C 1B ", 20},
      {"no row selected", -1, {"48 6B 10 41 0C 1B"}, "48 6B 10 41 0C 1B ", 0, "", 20},
      {"row 20 of 20 becomes the new last row", 20, {"48 6B"}, "48 6B ", 20, "48 6B ", 21},
      {"row 21 of 20 is not shown", 21, {"48 6B"}, "48 6B ", 20, "", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoDevices devices;
    WindowFixture w(devices);
    TForm1& f = *w.form;
    for (int i = f.ListBox1->Count(); i <= c.selected; ++i) f.ListBox1->AppendRow(QStringLiteral("01 02"));
    f.ListBox1->SetItemIndex(c.selected);
    if (auto sent = core::ConvertHexText(ToBytes(f.ListBox1->Row(std::max(c.selected, 0))))) {
      (void)sent->Append(core::AdditiveChecksum(*sent));  // as after a send with "ChS" ticked
      f.Rx.NoteSent(*sent);
    }
    for (const char* chunk : c.chunks) {
      const auto bytes = Bytes(chunk);
      f.Comm321ReceiveData(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
    }
    const QStringList log = f.Memo1->Lines();
    ASSERT_EQ(log.size(), 1 + static_cast<qsizetype>(c.chunks.size()));
    EXPECT_EQ(log.front(), QStringLiteral("Memo1"));
    EXPECT_EQ(log.back(), QString::fromLatin1(c.last_log_line));
    EXPECT_EQ(f.ListBox2->Row(c.reply_row), QString::fromLatin1(c.reply));
    EXPECT_EQ(f.ListBox2->Count(), c.reply_rows);
    EXPECT_EQ(f.ListBox2->ItemIndex(), -1);
  }
}

TEST(WindowCapture, ALongChunkContinuesInTheLogAndShowsWholeInTheReplyRow) {
  NoDevices devices;
  WindowFixture w(devices);
  TForm1& f = *w.form;
  f.ListBox1->SetItemIndex(0);
  std::vector<std::uint8_t> chunk(300);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i);
  f.Comm321ReceiveData(chunk.data(), static_cast<std::uint16_t>(chunk.size()));
  const QString all = FromBytes(core::HexText(chunk.data(), chunk.size()));
  const QStringList log = f.Memo1->Lines();
  ASSERT_EQ(log.size(), 1 + 4);  // "Memo1", then 85 + 85 + 85 + 45 bytes
  EXPECT_EQ(log[1], all.left(255));
  EXPECT_EQ(log[4], all.mid(3 * 255));
  EXPECT_EQ(log[4].size(), 45 * 3);
  EXPECT_EQ(f.ListBox2->Row(0), all);
  EXPECT_EQ(f.Rx.RxRaw.size(), 253U);
  EXPECT_EQ(f.Rx.RxRaw[0], 300 - 253);
}

TEST(WindowCapture, EveryChunkRestartsARunningCycleTimerOnly) {
  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os(clock);
  testing::VirtualWindowTime time(clock);
  NoDevices devices;
  WindowFixture w(devices, &os, time.Wakers());
  TForm1& f = *w.form;
  const std::uint8_t byte = 0x55;
  f.Comm321ReceiveData(&byte, 1);
  EXPECT_FALSE(f.Timer1->Enabled());

  constexpr int kInterval = 100000;
  f.Timer1->SetInterval(kInterval);
  f.Timer1->Start();
  time.RunFor(std::chrono::milliseconds(200));
  EXPECT_EQ(f.Timer1->RemainingMs(), kInterval - 200);
  f.Comm321ReceiveData(&byte, 1);
  EXPECT_TRUE(f.Timer1->Enabled());
  EXPECT_EQ(f.Timer1->RemainingMs(), kInterval);  // a full interval again
}

}  // namespace
}  // namespace console
