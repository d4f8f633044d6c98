// The queued writer behind the trace file and the value log, on its own: a
// writer closed after a write error starts clean when it is started again
// (the file writers' tests each use one run).

#include "trace/queued_file_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_trace_output.h"

namespace trace {
namespace {

using Writer = QueuedFileWriter<int>;

// Writes each item as a line; a failed write stops the writing.
Writer::Hooks LineHooks(Writer& writer) {
  return {.begin = {},
          .write =
              [&writer](const Writer::Batch& batch) {
                for (const Writer::Entry& entry : batch) {
                  const std::string line = std::to_string(entry.item) + "\n";
                  const std::int64_t n = writer.Output().Write(line.data(), line.size(), TraceOutput::Wait::kForRoom);
                  if (n != static_cast<std::int64_t>(line.size())) {
                    writer.Stop(0, std::strerror(ENOSPC), [](std::uint64_t written, const std::string& reason) {
                      return "stopped after " + std::to_string(written) + ": " + reason;
                    });
                    return;
                  }
                  writer.Added(1);
                }
              },
          .end = {}};
}

std::string NoOverflow(int) { return "overflow"; }

TEST(QueuedFileWriter, StartsCleanAfterARunThatAWriteErrorStopped) {
  Writer writer;
  auto full = std::make_shared<kline_test::FakeFile>();
  full->room = 4;  // "1\n2\n"
  writer.Start(std::make_unique<kline_test::FakeOutput>(full), 16, std::chrono::milliseconds(2000), LineHooks(writer));
  const std::vector<int> first{1, 2, 3};
  writer.Offer(first.begin(), first.end(), NoOverflow);
  writer.Drain();
  EXPECT_TRUE(writer.Stopped());
  const Writer::Outcome stopped = writer.Close();
  EXPECT_EQ(stopped.offered, 3u);
  EXPECT_EQ(stopped.written, 2u);
  EXPECT_EQ(stopped.stop_reason, std::strerror(ENOSPC));
  EXPECT_FALSE(writer.IsRunning());

  // Nothing of the first run is left: no reports, no counts, no stop, no close.
  auto file = std::make_shared<kline_test::FakeFile>();
  writer.Start(std::make_unique<kline_test::FakeOutput>(file), 16, std::chrono::milliseconds(2000), LineHooks(writer));
  EXPECT_TRUE(writer.TakeReports().empty());
  const std::vector<int> second{4, 5};
  writer.Offer(second.begin(), second.end(), NoOverflow);
  writer.Drain();
  EXPECT_FALSE(writer.Stopped());
  EXPECT_EQ(writer.Written(), 2u);
  const Writer::Outcome closed = writer.Close();
  EXPECT_EQ(closed.offered, 2u);
  EXPECT_EQ(closed.written, 2u);
  EXPECT_EQ(closed.stop_reason, "");
  EXPECT_EQ(file->Bytes(), "4\n5\n");
  EXPECT_EQ(full->Bytes(), "1\n2\n");
}

}  // namespace
}  // namespace trace
