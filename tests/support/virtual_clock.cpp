#include "tests/support/virtual_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace kline_test {
namespace {

constexpr auto kHeldTooLong = std::chrono::seconds(60);
const char kInterruptible = 0;  // the key of a driver's sleep that WakeDriver ends

// The clocks alive, so that a thread ending after its clock leaves nothing.
std::mutex clocks_mutex;
std::set<VirtualClock*> live_clocks;

// A thread that joined a clock leaves it when it ends.
struct LeaveAtThreadEnd {
  std::vector<VirtualClock*> clocks;
  ~LeaveAtThreadEnd() {
    std::lock_guard lk(clocks_mutex);
    for (VirtualClock* c : clocks) {
      if (live_clocks.count(c) != 0) c->Leave();
    }
  }
};
thread_local LeaveAtThreadEnd leave_at_thread_end;

}  // namespace

void VirtualClock::Fail(const char* what) {
  std::fprintf(stderr, "VirtualClock at %.3f ms: %s\n  expected threads: %d\n", sim::ToMs(now_ - kStart), what,
               expected_);
  for (const auto& [id, p] : participants_) {
    std::fprintf(stderr, "  participant: %s, %s, deadline %s%.3f ms\n", p->driver ? "driver" : "line thread",
                 !p->waiting ? "running" : (p->woken ? "woken" : "waiting"),
                 p->deadline == sim::Time::max() ? "none " : "", p->deadline == sim::Time::max() ? 0.0 : sim::ToMs(p->deadline - kStart));
  }
  std::fflush(stderr);
  std::abort();
}

VirtualClock::VirtualClock() {
  std::lock_guard lk(clocks_mutex);
  live_clocks.insert(this);
}

VirtualClock::~VirtualClock() {
  std::lock_guard lk(clocks_mutex);
  live_clocks.erase(this);
}

VirtualClock::Driver::Driver(VirtualClock& clock) : clock_(clock) {
  std::lock_guard lk(clock_.mu_);
  auto& p = clock_.participants_[std::this_thread::get_id()];
  if (!p) p = std::make_unique<Participant>();
  p->driver = true;
  ++p->driver_depth;
}

VirtualClock::Driver::~Driver() {
  std::lock_guard lk(clock_.mu_);
  Participant* p = clock_.Self();
  if (p != nullptr && --p->driver_depth == 0) clock_.participants_.erase(std::this_thread::get_id());
}

VirtualClock::Participant* VirtualClock::Self() {
  const auto it = participants_.find(std::this_thread::get_id());
  return it == participants_.end() ? nullptr : it->second.get();
}

sim::Time VirtualClock::Now() const {
  std::lock_guard lk(mu_);
  return now_;
}

double VirtualClock::ElapsedMs() { return sim::ToMs(Now() - kStart); }

void VirtualClock::Wake(Participant& p) {
  p.woken = true;
  p.wake.notify_one();
}

void VirtualClock::Advance() {
  if (expected_ > 0) return;
  bool driver_waits = false;
  sim::Time earliest = sim::Time::max();
  for (const auto& [id, p] : participants_) {
    if (!p->waiting || p->woken) return;  // someone still runs: the time holds
    driver_waits = driver_waits || p->driver;
    earliest = std::min(earliest, p->deadline);
  }
  // Without a driver nobody asked for time to pass.
  if (!driver_waits) return;
  if (earliest == sim::Time::max()) {
    Fail("every participant waits, none with a deadline: nothing can happen any more "
         "(a Read on the driver's thread with nothing to come?)");
  }
  now_ = std::max(now_, earliest);
  bool line_woken = false;
  for (auto& [id, p] : participants_) {
    if (!p->driver && p->deadline <= now_) {
      Wake(*p);
      line_woken = true;
    }
  }
  if (line_woken) return;  // the driver comes once they all wait again
  for (auto& [id, p] : participants_) {
    if (p->driver && p->deadline <= now_) Wake(*p);
  }
}

void VirtualClock::WaitWoken(std::unique_lock<std::mutex>& lk, Participant& p) {
  if (!p.driver) {
    p.wake.wait(lk, [&] { return p.woken; });
  } else if (!p.wake.wait_for(lk, kHeldTooLong, [&] { return p.woken; })) {
    Fail("the driver was held for a minute: a thread announced to the line never came "
         "(a device opened that nobody reads?) or a participant never waits again");
  }
  p.waiting = false;
  p.woken = false;
}

void VirtualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             sim::Time deadline) {
  std::unique_lock lk(mu_);
  if (deadline <= now_) return;
  Participant* p = Self();
  if (p == nullptr) Fail("a thread waits on the virtual clock without taking part (no Driver, no Join)");
  p->waiting = true;
  p->woken = false;
  p->key = &cv;
  p->deadline = deadline;
  Advance();
  lock.unlock();  // the line's mutex; mu_ is still held, so no notify is lost
  WaitWoken(lk, *p);
  lk.unlock();
  lock.lock();
}

void VirtualClock::NotifyAll(std::condition_variable& cv) {
  std::lock_guard lk(mu_);
  for (auto& [id, p] : participants_) {
    if (p->waiting && !p->woken && p->key == &cv) Wake(*p);
  }
}

void VirtualClock::Expect() {
  std::lock_guard lk(mu_);
  ++expected_;
}

void VirtualClock::Join() {
  {
    std::lock_guard lk(mu_);
    auto& p = participants_[std::this_thread::get_id()];
    if (p) return;
    p = std::make_unique<Participant>();
  }
  auto& mine = leave_at_thread_end.clocks;
  if (std::find(mine.begin(), mine.end(), this) == mine.end()) mine.push_back(this);
}

void VirtualClock::Leave() {
  std::lock_guard lk(mu_);
  Participant* p = Self();
  if (p != nullptr && !p->driver) participants_.erase(std::this_thread::get_id());
  Advance();
}

void VirtualClock::Forget(int count) {
  std::lock_guard lk(mu_);
  expected_ = std::max(0, expected_ - count);
  Advance();
}

void VirtualClock::SleepUntil(sim::Time t) { DriverSleep(t, nullptr); }

void VirtualClock::SleepUntilWoken(sim::Time t) { DriverSleep(t, &kInterruptible); }

void VirtualClock::DriverSleep(sim::Time t, const void* key) {
  std::unique_lock lk(mu_);
  Participant* p = Self();
  if (p == nullptr || !p->driver) Fail("a sleep on a thread that does not drive the clock");
  if (key == &kInterruptible && kicked_) {
    kicked_ = false;
    return;
  }
  p->waiting = true;
  p->woken = false;
  p->key = key;
  p->deadline = std::max(t, now_);
  Advance();
  WaitWoken(lk, *p);
  if (key == &kInterruptible) kicked_ = false;
}

void VirtualClock::WakeDriver() {
  std::lock_guard lk(mu_);
  kicked_ = true;
  for (auto& [id, p] : participants_) {
    if (p->driver && p->waiting && !p->woken && p->key == &kInterruptible) Wake(*p);
  }
}

}  // namespace kline_test
