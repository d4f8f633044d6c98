// --trace=FILE joined to the window: a write error of the trace file is told
// in the status bar, the log and the line trace, and the ring keeps every
// event.
#include <gtest/gtest.h>

#include <QTest>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/trace_file_link.h"
#include "tests/support/result_text.h"
#include "window_fixture.h"

namespace app {
namespace {

constexpr int kWaitMs = 10000;

// A disk that takes `room` bytes, then reports ENOSPC.
class FullDisk final : public trace::TraceOutput {
 public:
  explicit FullDisk(std::size_t room) : room_(room) {}
  std::int64_t Write(const char* /*data*/, std::size_t count, Wait /*wait*/) override {
    if (room_ == 0) return -ENOSPC;
    const std::size_t n = std::min(room_, count);
    room_ -= n;
    return static_cast<std::int64_t>(n);
  }
  void Interrupt() override {}
  bool IsRegularFile() const override { return true; }
  int Truncate(std::uint64_t /*size*/) override { return 0; }

 private:
  std::size_t room_;
};

TEST(TraceFileLink, AFullDiskIsToldInTheStatusBarTheLogAndTheTrace) {
  console::testing::NoDevices no_devices;
  console::testing::WindowFixture window{no_devices};
  console::TForm1& form = *window.form;
  trace::TraceFileWriter file;
  trace::TraceFileOptions options;
  options.open = [](const std::string&) {
    return trace::TraceOutputOpen(std::unique_ptr<trace::TraceOutput>(std::make_unique<FullDisk>(300)));
  };
  ASSERT_EQ(kline_test::MessageOf(file.Open("full.ktrace", options)), "");
  {
    TraceFileLink link(form, file);
    for (int row = 0; row < 20; ++row) form.LineTrace().RequestSent(row);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return form.StatusBar1->PanelText().contains(QStringLiteral("full.ktrace")); }, kWaitMs));
    const QString told = form.StatusBar1->PanelText();
    EXPECT_TRUE(told.contains(QString::fromLatin1(std::strerror(ENOSPC)))) << told.toStdString();
    EXPECT_TRUE(form.Memo1->Lines().contains(told));
    const trace::TraceEvent& last = form.LineTrace().At(form.LineTrace().TotalRecorded() - 1);
    EXPECT_EQ(last.kind, trace::TraceKind::kNote);
    EXPECT_EQ(QString::fromStdString(std::string(form.LineTrace().TextOf(last))), told);
    EXPECT_EQ(form.LineTrace().Size(), 21u);  // every request and the note
  }
  EXPECT_NE(kline_test::MessageOf(file.Close()).find(" of 21 events are not in it"), std::string::npos);
}

}  // namespace
}  // namespace app
