#pragma once
// Virtual time for the simulated line: a 5-baud handshake at the real 200 ms
// bit time runs in microseconds, exactly, and the same every time.
//
// Who moves the time. The clock knows its participants: the driver (the
// test's own thread, which plays the window thread; see Driver) and the
// line's threads (the serial component's reader and writer, which the line
// joins and lets leave itself, see sim/sim_time.h). Time moves only when
// every participant waits on the clock and no announced thread is still on
// its way (a reader after an open, a writer after a queued write). Then it
// jumps to the earliest deadline among the waiters and wakes those due: the
// line's threads first, the driver only once they all wait again. So when
// the driver's sleep ends, everything due by then has happened: each chunk
// due is posted, each queued write is on the line, stamped at the virtual
// time it was queued.
//
// Why this cannot deadlock: a waiter is woken by its deadline or by the
// line's notify, both seen by the clock; a thread that is not waiting keeps
// the time still but is itself running; and the driver's sleeps always have
// a deadline. Every participant waiting with no deadline at all can never
// end, and is reported (abort with a message) instead of hanging. A driver
// held longer than a minute of real time (an expected thread that never
// came, e.g. a device opened that nobody reads) is reported the same way.
//
// While the driver runs test code (or waits in Qt's event loop), virtual
// time stands still and the line's threads wait without using CPU: a test
// lets time pass only by sleeping on the clock (SleepFor, SleepUntil, a
// VirtualPlatform's Sleep, VirtualTimeQueue::RunUntil).

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "sim/sim_time.h"

namespace kline_test {

class VirtualClock final : public sim::LineClock {
 public:
  // A fixed start, on a 15.625 ms timer tick, so that runs repeat exactly.
  static constexpr sim::Time kStart = sim::Time(std::chrono::seconds(1000));

  VirtualClock();
  ~VirtualClock() override;
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // The calling thread drives the clock while this lives (nests per thread).
  class Driver {
   public:
    explicit Driver(VirtualClock& clock);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

   private:
    VirtualClock& clock_;
  };

  // sim::LineClock
  [[nodiscard]] sim::Time Now() const override;
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, sim::Time deadline) override;
  void NotifyAll(std::condition_variable& cv) override;
  void Expect() override;
  void Join() override;
  void Leave() override;
  void Forget(int count) override;

  // Driver only. Returns once the time has reached `t` and every other
  // participant waits again; Settle() lets the line's threads finish what is
  // due now without moving the time.
  void SleepUntil(sim::Time t);
  void SleepFor(sim::Duration d) { SleepUntil(Now() + d); }
  void Settle() { SleepUntil(Now()); }
  // Like SleepUntil, but WakeDriver (from any participant, e.g. one posting
  // work for the driver) ends it early, at the time of the call; a
  // WakeDriver that came while the driver was not in such a sleep ends the
  // next one at once.
  void SleepUntilWoken(sim::Time t);
  void WakeDriver();

  // The time since kStart, in ms (for messages).
  [[nodiscard]] double ElapsedMs();

 private:
  struct Participant {
    bool driver = false;
    int driver_depth = 0;
    bool waiting = false;
    bool woken = false;
    const void* key = nullptr;  // the line's condition variable, nullptr for a driver's sleep
    sim::Time deadline = sim::Time::max();
    std::condition_variable wake;
  };

  [[noreturn]] void Fail(const char* what);  // under mu_: reports the participants and aborts
  Participant* Self();  // under mu_, nullptr when the calling thread takes no part
  void Advance();       // under mu_
  void Wake(Participant& p);
  void WaitWoken(std::unique_lock<std::mutex>& lk, Participant& p);
  void DriverSleep(sim::Time t, const void* key);

  mutable std::mutex mu_;
  sim::Time now_ = kStart;
  int expected_ = 0;
  bool kicked_ = false;  // a WakeDriver not yet taken by a SleepUntilWoken
  std::map<std::thread::id, std::unique_ptr<Participant>> participants_;
};

}  // namespace kline_test
