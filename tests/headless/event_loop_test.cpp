// The window-less loop on the steady clock: work posted from another thread
// ends a wait, work runs in the order posted also when a pump is nested in
// it, and a waker fires once its deadline has passed.
#include "headless/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "headless/console_signals.h"

namespace headless {
namespace {

TEST(SystemEventLoop, WorkPostedFromAnotherThreadEndsTheWait) {
  SystemEventLoop loop;
  bool ran = false;
  std::thread poster([&] { loop.Post([&] { ran = true; }); });
  EXPECT_TRUE(loop.RunUntil([&] { return ran; }, EventLoop::Clock::time_point::max()));
  poster.join();
}

TEST(SystemEventLoop, WorkRunsInOrderAlsoUnderANestedPump) {
  SystemEventLoop loop;
  std::vector<int> order;
  loop.Post([&] {
    order.push_back(1);
    loop.Post([&] { order.push_back(3); });
    loop.RunPending();  // a wait's pump: 2 first, it was posted before 3
  });
  loop.Post([&] { order.push_back(2); });
  loop.RunPending();
  loop.RunPending();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SystemEventLoop, AWakerPastItsDeadlineFiresAndOnlyOnce) {
  SystemEventLoop loop;
  auto waker = loop.Wakers()();
  int fired = 0;
  waker->OnWake = [&] { ++fired; };
  waker->WakeAt(loop.Now());
  EXPECT_TRUE(loop.RunUntil([&] { return fired > 0; }, EventLoop::Clock::time_point::max()));
  EXPECT_FALSE(loop.RunUntil([&] { return fired > 1; }, loop.Now()));
  EXPECT_EQ(fired, 1);
}

TEST(StopOnInterrupt, CtrlCIsHandedToTheRunNotTheProcessEnded) {
  SystemEventLoop loop;
  bool stop = false;
  {
    StopOnInterrupt watch([&] { loop.Post([&] { stop = true; }); });
    StopOnInterrupt::Raise();
    EXPECT_TRUE(loop.RunUntil([&] { return stop; }, EventLoop::Clock::time_point::max()));
  }
}

}  // namespace
}  // namespace headless
