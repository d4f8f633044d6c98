// The system platform and a real-time broker: asked only when the kernel
// refuses the pattern priority, and believed only when the thread really got
// a real-time policy. The pattern runs in a child process that gives up the
// privilege (another user, RLIMIT_RTPRIO 0), and its broker asks the parent
// through a pipe, which grants the policy to the child's thread itself the
// way RealtimeKit does (SCHED_RR, reset on fork) when the parent may.

#include "core/realtime_broker.h"

#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "core/platform_services.h"

namespace core {
namespace {

// What the child's broker asks.
struct Request {
  std::uint64_t thread_id = 0;
  int priority = 0;
};

// What the child saw of its pattern.
struct Report {
  std::uint64_t own_thread_id = 0;
  bool realtime = false;     // PatternRealtime() inside the pattern
  int policy_during = -1;    // sched_getscheduler(0) inside the pattern
  int policy_after = -1;     // and after it
};

// Asks the parent over a pipe and waits for its one-byte answer.
class PipeBroker final : public RealtimeBroker {
 public:
  PipeBroker(int request_fd, int answer_fd) : request_fd_(request_fd), answer_fd_(answer_fd) {}
  bool MakeThreadRealtime(std::uint64_t thread_id, int priority) override {
    const Request request{thread_id, priority};
    char answer = 'n';
    return write(request_fd_, &request, sizeof request) == sizeof request && read(answer_fd_, &answer, 1) == 1 &&
           answer == 'y';
  }

 private:
  int request_fd_;
  int answer_fd_;
};

// The kernel then refuses the process any real-time policy (as root on a
// machine without CAP_SYS_RESOURCE the hard limit may not be raised again,
// hence a child of its own).
bool GiveUpPrivilege() {
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_RTPRIO, &none) != 0) return false;
  if (geteuid() != 0) return true;
  const uid_t nobody = 65534;
  return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
}

// Whether this process may set SCHED_FIFO itself (root with CAP_SYS_NICE,
// or RLIMIT_RTPRIO above 0): tried on a thread of its own, then gone.
bool ProcessMayTakeFifo() {
  bool may = false;
  std::thread probe([&may] {
    sched_param param{};
    param.sched_priority = 1;
    may = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
  });
  probe.join();
  return may;
}

enum class ParentDoes {
  kGrantAndSayYes,  // what a working broker does
  kSayYesOnly,      // a broker that claims a grant that did not happen
  kSayNo,           // a broker that refuses
};

struct Outcome {
  bool asked = false;
  Request request;
  bool granted = false;  // the parent could set the child's policy
  bool reported = false;
  Report report;
};

// Runs one pattern priority in a child, with or without its privilege,
// answering its broker as `does` says.
Outcome RunChild(bool privileged, ParentDoes does,
                 PlatformServices::PriorityRequest request = PlatformServices::PriorityRequest::kMayWaitForBroker) {
  Outcome outcome;
  int requests[2], answers[2], reports[2];
  if (pipe(requests) != 0 || pipe(answers) != 0 || pipe(reports) != 0) return outcome;
  const pid_t child = fork();
  if (child == 0) {
    close(requests[0]);
    close(answers[1]);
    close(reports[0]);
    if (!privileged && !GiveUpPrivilege()) _exit(2);
    PipeBroker broker(requests[1], answers[0]);
    SetRealtimeBroker(&broker);
    auto& os = SystemPlatform();
    Report report;
    report.own_thread_id = static_cast<std::uint64_t>(gettid());
    os.BeginPatternPriority(request);
    report.realtime = os.PatternRealtime();
    report.policy_during = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    os.EndPatternPriority();
    report.policy_after = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    SetRealtimeBroker(nullptr);
    _exit(write(reports[1], &report, sizeof report) == sizeof report ? 0 : 3);
  }
  close(requests[1]);
  close(answers[0]);
  close(reports[1]);
  // The request pipe ends without a request when the child never asks.
  if (read(requests[0], &outcome.request, sizeof outcome.request) == sizeof outcome.request) {
    outcome.asked = true;
    if (does == ParentDoes::kGrantAndSayYes) {
      sched_param param{};
      param.sched_priority = outcome.request.priority;
      outcome.granted = sched_setscheduler(static_cast<pid_t>(outcome.request.thread_id),
                                           SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
    }
    const char answer = does == ParentDoes::kSayNo ? 'n' : 'y';
    EXPECT_EQ(write(answers[1], &answer, 1), 1);
  }
  outcome.reported = read(reports[0], &outcome.report, sizeof outcome.report) == sizeof outcome.report;
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  close(requests[0]);
  close(answers[1]);
  close(reports[0]);
  return outcome;
}

TEST(RealtimeBroker, NotAskedWhenTheKernelGrantsThePriority) {
  if (!ProcessMayTakeFifo()) GTEST_SKIP() << "this process may not take SCHED_FIFO itself";
  const Outcome o = RunChild(/*privileged=*/true, ParentDoes::kSayNo);
  ASSERT_TRUE(o.reported);
  EXPECT_FALSE(o.asked);
  EXPECT_TRUE(o.report.realtime);
  EXPECT_EQ(o.report.policy_during, SCHED_FIFO);
  EXPECT_EQ(o.report.policy_after, SCHED_OTHER);
}

// The grant lands on the right thread at the platform's priority, and the
// thread gives it back after the pattern although, without the privilege, it
// may not clear the reset-on-fork flag the grant came with.
TEST(RealtimeBroker, AskedWhenTheKernelRefusesAndItsGrantIsDroppedAfterThePattern) {
  const Outcome o = RunChild(/*privileged=*/false, ParentDoes::kGrantAndSayYes);
  ASSERT_TRUE(o.reported);
  ASSERT_TRUE(o.asked);
  EXPECT_EQ(o.request.thread_id, o.report.own_thread_id);
  EXPECT_EQ(o.request.priority, 10);
  if (!o.granted) GTEST_SKIP() << "this process may not set another user's thread real-time";
  EXPECT_TRUE(o.report.realtime);
  EXPECT_EQ(o.report.policy_during, SCHED_RR);
  EXPECT_EQ(o.report.policy_after, SCHED_OTHER);
}

// Only the thread's own policy counts: neither a broker that claims a grant
// that did not happen nor one that refuses makes the pattern real-time.
TEST(RealtimeBroker, PatternIsBestEffortUnlessTheThreadReallyGotThePolicy) {
  for (const ParentDoes does : {ParentDoes::kSayYesOnly, ParentDoes::kSayNo}) {
    SCOPED_TRACE(does == ParentDoes::kSayNo ? "broker says no" : "broker says yes without a grant");
    const Outcome o = RunChild(/*privileged=*/false, does);
    ASSERT_TRUE(o.reported);
    EXPECT_TRUE(o.asked);
    EXPECT_FALSE(o.report.realtime);
    EXPECT_EQ(o.report.policy_during, SCHED_OTHER);
    EXPECT_EQ(o.report.policy_after, SCHED_OTHER);
  }
}

// An answer due at a deadline (a 5-baud answer within W4) takes only what
// the process may take itself: no broker's round trip before it.
TEST(RealtimeBroker, NotAskedForAPriorityWantedNow) {
  const Outcome o = RunChild(/*privileged=*/false, ParentDoes::kGrantAndSayYes, PlatformServices::PriorityRequest::kNow);
  ASSERT_TRUE(o.reported);
  EXPECT_FALSE(o.asked);
  EXPECT_FALSE(o.report.realtime);
  EXPECT_EQ(o.report.policy_during, SCHED_OTHER);
}

// A grant that lands after its pattern has ended (the broker answered too
// late, or said no and granted anyway) leaves the thread real-time outside
// any pattern. The next pattern uses it and gives it back: the thread's
// policy is looked at after every pattern, not only after one that asked.
TEST(RealtimeBroker, GrantThatLandsAfterThePatternIsGivenBackAfterTheNextOne) {
  int requests[2], answers[2], reports[2], steps[2];
  ASSERT_EQ(pipe(requests), 0);
  ASSERT_EQ(pipe(answers), 0);
  ASSERT_EQ(pipe(reports), 0);
  ASSERT_EQ(pipe(steps), 0);
  struct Seen {
    int between = -1;  // after the first pattern, once the late grant has landed
    bool second_realtime = false;
    int after_second = -1;
  };
  const pid_t child = fork();
  if (child == 0) {
    if (!GiveUpPrivilege()) _exit(2);
    PipeBroker broker(requests[1], answers[0]);
    SetRealtimeBroker(&broker);
    auto& os = SystemPlatform();
    os.BeginPatternPriority();  // the broker says no
    os.EndPatternPriority();
    char go = 0;
    if (write(steps[1], "e", 1) != 1 || read(answers[0], &go, 1) != 1) _exit(3);  // the grant lands now
    Seen seen;
    seen.between = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    os.BeginPatternPriority();
    seen.second_realtime = os.PatternRealtime();
    os.EndPatternPriority();
    seen.after_second = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    SetRealtimeBroker(nullptr);
    _exit(write(reports[1], &seen, sizeof seen) == sizeof seen ? 0 : 4);
  }
  close(requests[1]);
  close(answers[0]);
  close(reports[1]);
  close(steps[1]);
  Request request;
  ASSERT_EQ(read(requests[0], &request, sizeof request), static_cast<ssize_t>(sizeof request));
  ASSERT_EQ(write(answers[1], "n", 1), 1);
  char ended = 0;
  ASSERT_EQ(read(steps[0], &ended, 1), 1);
  sched_param param{};
  param.sched_priority = request.priority;
  const bool granted =
      sched_setscheduler(static_cast<pid_t>(request.thread_id), SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
  // "g" lets the child go on; the "n" behind it answers a second request, so
  // that a child which asks again fails instead of waiting for ever.
  ASSERT_EQ(write(answers[1], "gn", 2), 2);
  Seen seen;
  const bool reported = read(reports[0], &seen, sizeof seen) == sizeof seen;
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {requests[0], answers[1], reports[0], steps[0]}) close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  ASSERT_TRUE(reported);
  if (!granted) GTEST_SKIP() << "this process may not set another user's thread real-time";
  EXPECT_EQ(seen.between, SCHED_RR);
  EXPECT_TRUE(seen.second_realtime);
  EXPECT_EQ(seen.after_second, SCHED_OTHER);
}

}  // namespace
}  // namespace core
