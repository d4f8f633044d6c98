#include "core/window_queue.h"

namespace core {

void PlainWindowQueue::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  posted_.notify_all();
}

std::size_t PlainWindowQueue::RunPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(work_);
  }
  for (auto& work : batch) work();
  return batch.size();
}

bool PlainWindowQueue::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_until(lock, deadline, [this] { return !work_.empty(); })) return done();
      next = std::move(work_.front());
      work_.pop_front();
    }
    next();
  }
  return true;
}

std::size_t PlainWindowQueue::PendingCount() const {
  std::lock_guard lock(mutex_);
  return work_.size();
}

}  // namespace core
