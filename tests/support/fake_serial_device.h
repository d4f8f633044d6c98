#pragma once
// A scriptable serial device for driving TComm32 without a port. The test
// owns a FakeLine; the devices the provider hands out act on it, so the test
// can feed reads and look at what was written after TComm32 has taken the
// device.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/serial_device.h"

namespace kline_test {

class FakeLine {
 public:
  // Set before the open.
  serial::OpenResult open_result;
  bool provide_device = true;  // false: the provider answers nullptr

  void SetInputs(serial::ModemInputs in) {
    std::lock_guard lock(mutex_);
    inputs_ = in;
  }

  // Hands one result to the reader's next Read.
  void Feed(serial::ReadResult r) {
    {
      std::lock_guard lock(mutex_);
      reads_.push_back(std::move(r));
    }
    changed_.notify_all();
  }
  void FeedBytes(std::vector<std::uint8_t> bytes) {
    serial::ReadResult r;
    r.bytes = std::move(bytes);
    Feed(std::move(r));
  }
  void FeedStatus(serial::ReadResult::Status status) {
    serial::ReadResult r;
    r.status = status;
    Feed(std::move(r));
  }

  // While held, Write blocks (until released or cancelled), as a slow line does.
  void HoldWrites(bool hold) {
    {
      std::lock_guard lock(mutex_);
      hold_writes_ = hold;
    }
    changed_.notify_all();
  }
  // Each write then takes its bytes' time on the line (cancellable), as a
  // real line drains at its rate.
  void PaceWrites(std::chrono::microseconds per_byte) {
    std::lock_guard lock(mutex_);
    write_pace_ = per_byte;
  }
  void FailWritesWith(serial::WriteStatus status) {
    std::lock_guard lock(mutex_);
    write_status_ = status;
  }

  // Waits (on a condition variable) until the writer is blocked in Write.
  bool WaitUntilWriting(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return writing_; });
  }
  bool WaitUntilWritten(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return on_line_.size() >= count; });
  }

  // Waits until the reader has told the device it stops reading (the window
  // is too far behind); it reads nothing more until the window catches up.
  bool WaitUntilReaderPaused(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return reader_pauses_ > 0; });
  }

  // Waits until the reader has taken every result fed and is blocked in its
  // next Read: all it made of them has been posted by then.
  bool WaitUntilReaderIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return reads_.empty() && reads_waiting_ > 0; });
  }

  std::vector<std::uint8_t> OnLine() const {
    std::lock_guard lock(mutex_);
    return on_line_;
  }
  // "Open", "Close", "Cancel", "Break on", "DTR on RTS off" ... in order.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Results fed and not yet taken by the reader.
  std::size_t unread() const {
    std::lock_guard lock(mutex_);
    return reads_.size();
  }
  int reads_waiting() const {
    std::lock_guard lock(mutex_);
    return reads_waiting_;
  }
  // What OtherHolders and UncheckedHolders answer (window thread only), and
  // how often the holders were looked for.
  std::string other_holders;
  std::string unchecked_holders;
  int holder_checks = 0;

 private:
  friend class FakeDevice;
  void Note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<serial::ReadResult> reads_;
  std::vector<std::uint8_t> on_line_;
  std::vector<std::string> calls_;
  serial::WriteStatus write_status_ = serial::WriteStatus::kOk;
  bool hold_writes_ = false;
  std::chrono::microseconds write_pace_{0};
  bool writing_ = false;
  bool cancelled_ = false;
  int reads_waiting_ = 0;
  int reader_pauses_ = 0;
  serial::ModemInputs inputs_;
};

class FakeDevice : public serial::SerialDevice {
 public:
  explicit FakeDevice(FakeLine& line) : line_(line) {}

  serial::OpenResult Open(const serial::LinkSettings& settings) override {
    line_.Note("Open " + std::to_string(settings.baud_rate));
    std::lock_guard lock(line_.mutex_);
    line_.cancelled_ = false;
    return line_.open_result;
  }
  void Close() override { line_.Note("Close"); }

  serial::ReadResult Read(std::size_t /*max_bytes*/) override {
    std::unique_lock lock(line_.mutex_);
    ++line_.reads_waiting_;
    line_.changed_.notify_all();
    line_.changed_.wait(lock, [&] { return line_.cancelled_ || !line_.reads_.empty(); });
    --line_.reads_waiting_;
    if (line_.cancelled_) return serial::ReadResult{serial::ReadResult::Status::kCancelled, {}, 0, 0, 0};
    serial::ReadResult r = std::move(line_.reads_.front());
    line_.reads_.pop_front();
    return r;
  }

  serial::WriteStatus Write(const std::uint8_t* data, std::size_t count) override {
    std::unique_lock lock(line_.mutex_);
    line_.writing_ = true;
    line_.changed_.notify_all();
    line_.changed_.wait(lock, [&] { return line_.cancelled_ || !line_.hold_writes_; });
    line_.writing_ = false;
    if (line_.write_pace_.count() > 0) {
      line_.changed_.wait_for(lock, line_.write_pace_ * static_cast<long>(count),
                              [&] { return line_.cancelled_; });
    }
    if (line_.cancelled_) return serial::WriteStatus::kCancelled;
    if (line_.write_status_ != serial::WriteStatus::kOk) return line_.write_status_;
    line_.on_line_.insert(line_.on_line_.end(), data, data + count);
    line_.changed_.notify_all();
    return serial::WriteStatus::kOk;
  }

  void Cancel() override {
    {
      std::lock_guard lock(line_.mutex_);
      line_.cancelled_ = true;
      line_.calls_.push_back("Cancel");
    }
    line_.changed_.notify_all();
  }

  bool SetBreak(bool on) override {
    line_.Note(on ? "Break on" : "Break off");
    return true;
  }
  bool SetModemOutputs(bool dtr, bool rts) override {
    line_.Note(std::string("DTR ") + (dtr ? "on" : "off") + " RTS " + (rts ? "on" : "off"));
    return true;
  }
  serial::ModemInputs ReadModemInputs() override {
    std::lock_guard lock(line_.mutex_);
    return line_.inputs_;
  }
  void ReaderPausing() override {
    {
      std::lock_guard lock(line_.mutex_);
      ++line_.reader_pauses_;
    }
    line_.changed_.notify_all();
  }
  std::string OtherHolders() override {
    ++line_.holder_checks;
    return line_.other_holders;
  }
  std::string UncheckedHolders() override { return line_.unchecked_holders; }

 private:
  FakeLine& line_;
};

class FakeProvider : public serial::DeviceProvider {
 public:
  explicit FakeProvider(FakeLine& line) : line_(line) {}
  std::unique_ptr<serial::SerialDevice> DeviceFor(std::string_view comm_port) override {
    names.emplace_back(comm_port);
    if (!line_.provide_device) return nullptr;
    return std::make_unique<FakeDevice>(line_);
  }
  std::vector<std::string> names;

 private:
  FakeLine& line_;
};

}  // namespace kline_test
