#pragma once
// A file output that tests control (trace/trace_output.h's seam): it takes
// so many bytes before the disk is full, or stalls like a pipe whose reader
// stopped reading until the test lets it go or the writer interrupts it.
// What it took stays with the test after the writer is gone.

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "trace/trace_output.h"

namespace kline_test {

struct FakeFile {
  std::mutex mu;
  std::condition_variable changed;
  std::string bytes;
  std::size_t room = SIZE_MAX;  // bytes taken before ENOSPC
  bool stalled = false;         // writes wait (a reader that stopped reading)
  bool interrupted = false;
  int opens = 0;

  // The reader reads again.
  void Resume() {
    const std::lock_guard lock(mu);
    stalled = false;
    changed.notify_all();
  }
  [[nodiscard]] std::string Bytes() {
    const std::lock_guard lock(mu);
    return bytes;
  }
};

class FakeOutput final : public trace::TraceOutput {
 public:
  explicit FakeOutput(std::shared_ptr<FakeFile> file) : file_(std::move(file)) {}
  std::int64_t Write(const char* data, std::size_t count, Wait wait) override {
    std::unique_lock lock(file_->mu);
    if (file_->stalled) {
      if (wait == Wait::kNo) return -EAGAIN;
      file_->changed.wait(lock, [&] { return !file_->stalled || file_->interrupted; });
      if (file_->interrupted) return -EINTR;
    }
    const std::size_t left = file_->room - std::min(file_->room, file_->bytes.size());
    if (left == 0) return -ENOSPC;
    const std::size_t n = std::min(left, count);
    file_->bytes.append(data, n);
    return static_cast<std::int64_t>(n);
  }
  void Interrupt() override {
    const std::lock_guard lock(file_->mu);
    file_->interrupted = true;
    file_->changed.notify_all();
  }
  bool IsRegularFile() const override { return true; }
  int Truncate(std::uint64_t size) override {
    const std::lock_guard lock(file_->mu);
    file_->bytes.resize(static_cast<std::size_t>(size));
    return 0;
  }

 private:
  std::shared_ptr<FakeFile> file_;
};

// An open seam that hands out outputs onto `file`, counting the opens.
inline std::function<trace::TraceOutputOpen(const std::string&)> OpenFake(std::shared_ptr<FakeFile> file) {
  return [file = std::move(file)](const std::string&) {
    ++file->opens;
    return trace::TraceOutputOpen(std::unique_ptr<trace::TraceOutput>(std::make_unique<FakeOutput>(file)));
  };
}

}  // namespace kline_test
