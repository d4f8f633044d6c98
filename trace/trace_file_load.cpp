#include "trace/trace_file_load.h"

#include <algorithm>
#include <utility>

namespace trace {

TraceFileLoad::TraceFileLoad(std::string path, Loader load) : path_(std::move(path)) {
  thread_ = std::thread([this, load = std::move(load)] {
    TraceLoadOptions options;
    options.progress = &progress_;
    TraceLoad loaded = load(path_, options);
    Result result;
    result.cancelled = progress_.cancel.load();
    result.error = std::move(loaded.error);
    if (!result.cancelled && !loaded.events.empty()) {
      result.trace = std::make_unique<LineTraceRecorder>(loaded.events.size());
      for (LoadedEvent& e : loaded.events) {
        result.trace->Append(e.event, e.text);
        std::string().swap(e.text);  // the recorder has its copy
      }
    }
    const std::lock_guard lock(mu_);
    result_ = std::move(result);
    done_.store(true);
    finished_.notify_all();
  });
}

void TraceFileLoad::Wait() {
  std::unique_lock lock(mu_);
  finished_.wait(lock, [this] { return done_.load(); });
}

TraceFileLoad::~TraceFileLoad() {
  Cancel();
  thread_.join();
}

double TraceFileLoad::Progress() const {
  const std::uint64_t total = progress_.total.load();
  if (total == 0) return 0;
  return std::min(1.0, static_cast<double>(progress_.read.load()) / static_cast<double>(total));
}

TraceFileLoad::Result TraceFileLoad::Take() {
  const std::lock_guard lock(mu_);
  return std::exchange(result_, {});
}

}  // namespace trace
