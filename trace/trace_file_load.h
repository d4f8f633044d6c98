#pragma once
// A saved trace loaded on a thread of its own, so that a large file never
// freezes the window: the trace window shows its progress and can cancel it.
//
// Threads. The constructor starts the loader thread; every member runs on
// the thread that made the object (the window thread). The loader thread
// reads and parses the file and fills a recorder of its own with the
// events. What crosses: the progress and the cancel (atomics in
// TraceLoadProgress), and, once, the finished recorder with the load's
// error, handed over under a mutex when the thread is done. The recorder
// is the window thread's alone after Take.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "trace/line_trace.h"
#include "trace/trace_file.h"

namespace trace {

class TraceFileLoad {
 public:
  // How the file is read; tests put a slow or a blocking one here.
  using Loader = std::function<TraceLoad(const std::string& path, const TraceLoadOptions& options)>;

  explicit TraceFileLoad(std::string path, Loader load = LoadTrace);
  // Cancels the load and waits for the thread.
  ~TraceFileLoad();
  TraceFileLoad(const TraceFileLoad&) = delete;
  TraceFileLoad& operator=(const TraceFileLoad&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }
  // How far it has read, 0 to 1 (0 while the size is not known).
  [[nodiscard]] double Progress() const;
  void Cancel() { progress_.cancel.store(true); }
  [[nodiscard]] bool Done() const { return done_.load(); }
  // Waits until Done() (tests).
  void Wait();

  struct Result {
    std::unique_ptr<LineTraceRecorder> trace;  // the events read, in file order; null when none
    std::string error;                         // as TraceLoad::error
    bool cancelled = false;
  };
  // Once Done(): what was loaded (a second call gives nothing).
  [[nodiscard]] Result Take();

 private:
  std::string path_;
  TraceLoadProgress progress_;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::condition_variable finished_;
  Result result_;  // under mu_ until done_
  std::thread thread_;
};

}  // namespace trace
