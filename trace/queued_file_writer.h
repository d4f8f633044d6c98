#pragma once
// The thread behind a file the tester writes as it goes (the trace file, the
// value log): items queued by the owner's thread and written by a thread of
// their own in batches, so that a slow disk or a pipe whose reader stalls
// never holds up the owner (the window thread, the batch run's loop). What a
// file's lines look like is its writer's; this is the queue, the thread, the
// close and the bookkeeping for the reports.
//
// Threads. Start, Offer, SetOnReport, TakeReports, Close, Drain and the
// getters are the owner's. The hooks given to Start run on the writer thread
// and use only the writer's calls below (Output, ReplaceOutput, Added, Stop).
// What crosses between them, all under one mutex: the queue of items (the
// owner pushes, the writer takes all that wait at once) and the state for the
// reports (whether writing stopped and why, the items written, the reports).
// When a report is new the `on_report` given to SetOnReport is called, from
// either thread; it must only post to the owner's thread, which then calls
// TakeReports. The output is the writer thread's alone once it runs (Close
// may only interrupt it).
//
// Bounds and failures:
// - The queue holds `bound` items waiting. While it is full, items are left
//   out and counted; the next one queued comes after an entry that carries
//   the first left out and the count, for the writer to mark the gap. The
//   first such loss is reported.
// - A write error the writer meets (Stop) ends the writing; the items queued
//   after it are counted as offered and dropped.
// - Close waits `grace` for the writer to empty the queue; then it gives up
//   on a stalled reader: the output is interrupted, what waits stays out.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "trace/trace_output.h"

namespace trace {

template <typename Item>
class QueuedFileWriter {
 public:
  struct Entry {
    Item item;
    std::uint64_t gap = 0;  // > 0: this many were left out here, `item` the first of them
  };
  using Batch = std::vector<Entry>;

  struct Hooks {
    std::function<void()> begin;              // before the first batch
    std::function<void(const Batch&)> write;  // each batch, unless writing stopped
    std::function<void()> end;                // after the last batch, unless writing stopped
  };

  // What Close found: every item offered, those in the file whole, and why
  // the rest are not (empty: the writer fell behind, or none are missing).
  struct Outcome {
    std::uint64_t offered = 0;
    std::uint64_t written = 0;
    std::string stop_reason;
  };

  QueuedFileWriter() = default;
  ~QueuedFileWriter() { (void)Close(); }
  QueuedFileWriter(const QueuedFileWriter&) = delete;
  QueuedFileWriter& operator=(const QueuedFileWriter&) = delete;

  // Starts the writer thread on `output`.
  void Start(std::unique_ptr<TraceOutput> output, std::size_t bound, std::chrono::milliseconds grace, Hooks hooks) {
    {
      const std::lock_guard lock(mu_);
      queue_.clear();
      closing_ = busy_ = stopped_ = finished_ = abandoned_ = report_due_ = told_overflow_ = false;
      stop_reason_.clear();
      offered_ = written_ = gap_ = 0;
      reports_.clear();
      output_ = std::move(output);
    }
    bound_ = bound;
    grace_ = grace;
    hooks_ = std::move(hooks);
    thread_ = std::thread([this] { Run(); });
  }
  [[nodiscard]] bool IsRunning() const { return thread_.joinable(); }

  // Queues the items of [first, last) (a move iterator moves them); never
  // waits for the writer. On the first loss to a full queue,
  // `overflow_report(the first item left out)` is reported.
  template <typename It, typename ReportText>
  void Offer(It first, It last, const ReportText& overflow_report) {
    std::unique_lock lock(mu_);
    if (!thread_.joinable()) return;
    offered_ += static_cast<std::uint64_t>(std::distance(first, last));
    if (stopped_ || closing_) return;
    const bool idle = queue_.empty();
    bool overflow = false;
    for (; first != last; ++first) {
      if (queue_.size() >= bound_) {
        if (gap_ == 0) gap_first_ = *first;
        ++gap_;
        overflow = true;
        continue;
      }
      if (gap_ > 0) {
        queue_.push_back({std::move(gap_first_), gap_});
        gap_ = 0;
      }
      queue_.push_back({*first, 0});
    }
    const bool tell = overflow && !told_overflow_;
    if (tell) {
      told_overflow_ = true;
      reports_.push_back(overflow_report(static_cast<const Item&>(gap_first_)));
    }
    lock.unlock();
    if (tell) NotifyReport();
    if (idle) queued_.notify_one();
  }

  // `on_report` is called, from either thread, when TakeReports has
  // something new; empty: no calls. Once this returns, an older callback
  // is no longer running and will not be called.
  void SetOnReport(std::function<void()> on_report) {
    const std::lock_guard lock(report_mu_);
    on_report_ = std::move(on_report);
  }
  [[nodiscard]] std::vector<std::string> TakeReports() {
    const std::lock_guard lock(mu_);
    return std::exchange(reports_, {});
  }
  // Writing stopped (a write error, or what the writer took for one).
  [[nodiscard]] bool Stopped() const {
    const std::lock_guard lock(mu_);
    return stopped_;
  }
  // Items in the file, whole.
  [[nodiscard]] std::uint64_t Written() const {
    const std::lock_guard lock(mu_);
    return written_;
  }

  // Lets the writer write what is queued (waiting at most the grace) and its
  // end, then ends the thread and closes the output.
  Outcome Close() {
    if (!thread_.joinable()) return {};
    {
      std::unique_lock lock(mu_);
      closing_ = true;
      queued_.notify_one();
      if (!drained_.wait_for(lock, grace_, [this] { return finished_; })) {
        // The reader of the pipe has stopped reading: what it has not taken
        // stays out of the file.
        abandoned_ = true;
        if (stop_reason_.empty()) stop_reason_ = "its reader stopped reading";
        if (output_) output_->Interrupt();
      }
    }
    thread_.join();
    const std::lock_guard lock(mu_);
    output_.reset();
    return {offered_, written_, stop_reason_};
  }

  // Waits until the writer has written, or given up on, every item queued
  // so far.
  void Drain() {
    std::unique_lock lock(mu_);
    drained_.wait(lock, [this] { return (queue_.empty() && !busy_) || finished_; });
  }

  // The writer thread's: the output. Null only between ReplaceOutput(nullptr)
  // and the next.
  [[nodiscard]] TraceOutput& Output() const { return *output_; }
  // The writer thread's: a new output (a new part of the file); one given
  // after Close gave up is interrupted at once.
  void ReplaceOutput(std::unique_ptr<TraceOutput> output) {
    const std::lock_guard lock(mu_);
    output_ = std::move(output);
    if (output_ && abandoned_) output_->Interrupt();
  }
  // The writer thread's: `items` more are in the file, whole.
  void Added(std::uint64_t items) {
    const std::lock_guard lock(mu_);
    written_ += items;
  }
  enum class Tell { kUnlessGivenUp, kAlways };
  // The writer thread's: writing ends, after `items` more got in whole.
  // `reason` becomes why, and `report(items written in all, reason)` a
  // report, unless Close gave up on the reader already (when `tell` says so):
  // then the missing items are the stalled reader's.
  template <typename ReportText>
  void Stop(std::uint64_t items, std::string reason, const ReportText& report, Tell tell = Tell::kUnlessGivenUp) {
    const std::lock_guard lock(mu_);
    written_ += items;
    stopped_ = true;
    if (abandoned_ && tell == Tell::kUnlessGivenUp) return;
    stop_reason_ = std::move(reason);
    reports_.push_back(report(written_, static_cast<const std::string&>(stop_reason_)));
    report_due_ = true;
  }

 private:
  void NotifyReport() {
    const std::lock_guard lock(report_mu_);
    if (on_report_) on_report_();
  }

  // Tells of a report the writer made, without holding `lock` meanwhile.
  void NotifyIfDue(std::unique_lock<std::mutex>& lock) {
    if (!std::exchange(report_due_, false)) return;
    lock.unlock();
    NotifyReport();
    lock.lock();
  }

  void Run() {
    if (hooks_.begin) hooks_.begin();
    std::unique_lock lock(mu_);
    NotifyIfDue(lock);
    Batch batch;
    for (;;) {
      queued_.wait(lock, [this] { return !queue_.empty() || closing_; });
      if (queue_.empty()) break;
      batch.swap(queue_);
      busy_ = true;
      const bool stopped = stopped_;
      lock.unlock();
      if (!stopped) hooks_.write(batch);
      batch.clear();
      lock.lock();
      NotifyIfDue(lock);
      busy_ = false;
      drained_.notify_all();
    }
    const bool stopped = stopped_;
    lock.unlock();
    if (!stopped && hooks_.end) hooks_.end();
    lock.lock();
    finished_ = true;
    const bool notify = std::exchange(report_due_, false);
    drained_.notify_all();
    lock.unlock();
    if (notify) NotifyReport();
  }

  std::size_t bound_ = 0;
  std::chrono::milliseconds grace_{0};
  Hooks hooks_;
  std::thread thread_;

  mutable std::mutex mu_;
  std::condition_variable queued_;   // the writer waits for items or the close
  std::condition_variable drained_;  // Drain and Close wait for the writer
  // The writer thread's once it runs; replaced and interrupted under mu_.
  std::unique_ptr<TraceOutput> output_;
  std::vector<Entry> queue_;
  bool closing_ = false;
  bool busy_ = false;        // the writer is writing a batch
  bool stopped_ = false;     // a write error ended the writing
  bool finished_ = false;    // the writer thread is done
  bool abandoned_ = false;   // Close gave up waiting for a stalled reader
  bool report_due_ = false;  // the writer has a report to tell of
  bool told_overflow_ = false;
  std::string stop_reason_;
  std::uint64_t offered_ = 0;  // items given to Offer
  std::uint64_t written_ = 0;  // items in the file, whole
  std::uint64_t gap_ = 0;      // items left out since the last one queued
  Item gap_first_{};           // the first of them
  std::vector<std::string> reports_;

  std::mutex report_mu_;  // held while on_report_ runs
  std::function<void()> on_report_;
};

}  // namespace trace
