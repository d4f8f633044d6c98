// The RealtimeKit client against a stand-in service on a private bus: a
// dbus-daemon of the test's own, and a fake service on its own thread with
// its own connection and event loop (the client's call blocks its thread).

#include "app/realtime_kit.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/platform_services.h"
#include "core/realtime_broker.h"

namespace app {
namespace {

// A dbus-daemon for this test alone (the session bus's rules), listening in a
// temporary folder.
class PrivateBus {
 public:
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || !dir_.isValid()) return;
    daemon_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                           QStringLiteral("--address=unix:dir=") + dir_.path()});
    // The daemon prints its address once it listens.
    while (daemon_.waitForReadyRead(10000) || daemon_.canReadLine()) {
      if (daemon_.canReadLine()) {
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        break;
      }
    }
  }
  ~PrivateBus() {
    daemon_.terminate();
    daemon_.waitForFinished(10000);
  }
  [[nodiscard]] const QString& address() const { return address_; }

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
};

// What the fake service saw of one MakeThreadRealtime.
struct Call {
  qulonglong thread = 0;
  uint priority = 0;
  rlimit rttime{};  // this process's RLIMIT_RTTIME when the call arrived
};

// The service's side: two properties and the one method, answered with a
// grant or with the error RealtimeKit gives for a refusal. Granting for real
// (SCHED_RR with reset-on-fork, as RealtimeKit does) needs CAP_SYS_NICE; a
// grant that fails is answered as a refusal.
class FakeRealtimeKit : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
  Q_PROPERTY(int MaxRealtimePriority READ MaxRealtimePriority)
  Q_PROPERTY(qint64 RTTimeUSecMax READ RTTimeUSecMax)

 public:
  static constexpr int kMaxPriority = 5;
  static constexpr qint64 kRtTimeUSecMax = 200000;

  [[nodiscard]] int MaxRealtimePriority() const { return kMaxPriority; }
  [[nodiscard]] qint64 RTTimeUSecMax() const { return kRtTimeUSecMax; }

  void SetRefusing(bool refusing) {
    const std::lock_guard lock(mutex_);
    refusing_ = refusing;
  }
  void SetGranting(bool granting) {
    const std::lock_guard lock(mutex_);
    granting_ = granting;
  }
  // Requests are answered only when AnswerHeld is called: the grant (if
  // any) is made then, and the answer sent after it, as a slow service does.
  void SetHolding(bool holding) {
    const std::lock_guard lock(mutex_);
    holding_ = holding;
  }
  // Blocks until a request is held.
  void WaitForHeld() {
    std::unique_lock lock(mutex_);
    held_arrived_.wait(lock, [this] { return held_.has_value(); });
  }
  // Service thread (ServiceThread::AnswerHeld). Whether the held request
  // was granted.
  bool AnswerHeld() {
    const std::lock_guard lock(mutex_);
    if (!held_) return false;
    const bool granted = Grant(held_->thread, held_->priority);
    if (granted)
      held_->connection.send(held_->request.createReply());
    else
      held_->connection.send(
          held_->request.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Operation not permitted")));
    held_.reset();
    return granted;
  }
  std::vector<Call> Calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 public slots:
  void MakeThreadRealtime(qulonglong thread, uint priority) {
    const std::lock_guard lock(mutex_);
    Call call{thread, priority, {}};
    getrlimit(RLIMIT_RTTIME, &call.rttime);
    calls_.push_back(call);
    if (holding_) {
      setDelayedReply(true);
      held_ = Held{message(), connection(), thread, priority};
      held_arrived_.notify_all();
      return;
    }
    if (!Grant(thread, priority)) sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Operation not permitted"));
  }

 private:
  // Under mutex_.
  bool Grant(qulonglong thread, uint priority) {
    if (refusing_) return false;
    if (!granting_) return true;
    sched_param param{};
    param.sched_priority = static_cast<int>(priority);
    return sched_setscheduler(static_cast<pid_t>(thread), SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
  }

  struct Held {
    QDBusMessage request;
    QDBusConnection connection;
    qulonglong thread;
    uint priority;
  };
  std::mutex mutex_;
  bool refusing_ = false;
  bool granting_ = false;
  bool holding_ = false;
  std::optional<Held> held_;
  std::condition_variable held_arrived_;
  std::vector<Call> calls_;
};

// The fake service on a thread of its own, registered on the private bus
// from construction to destruction.
class ServiceThread : public QThread {
 public:
  explicit ServiceThread(QString address) : address_(std::move(address)) {
    start();
    ready_.acquire();
  }
  ~ServiceThread() override {
    quit();
    wait();
  }
  [[nodiscard]] bool registered() const { return registered_; }
  FakeRealtimeKit& fake() { return *fake_; }
  // Waits for a held request and answers it on the service's thread.
  bool AnswerHeld() {
    fake_->WaitForHeld();
    bool granted = false;
    QMetaObject::invokeMethod(
        fake_, [this, &granted] { granted = fake_->AnswerHeld(); }, Qt::BlockingQueuedConnection);
    return granted;
  }

 protected:
  void run() override {
    const QString name = QStringLiteral("fake-realtime-kit");
    {
      FakeRealtimeKit fake;
      fake_ = &fake;
      QDBusConnection bus = QDBusConnection::connectToBus(address_, name);
      registered_ = bus.registerObject(QStringLiteral("/org/freedesktop/RealtimeKit1"), &fake,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
                    bus.registerService(QStringLiteral("org.freedesktop.RealtimeKit1"));
      ready_.release();
      exec();
      bus.unregisterObject(QStringLiteral("/org/freedesktop/RealtimeKit1"));
    }
    QDBusConnection::disconnectFromBus(name);
  }

 private:
  const QString address_;
  QSemaphore ready_;
  bool registered_ = false;
  FakeRealtimeKit* fake_ = nullptr;
};

class RealtimeKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().isEmpty()) << "no private bus: is dbus-daemon installed (scripts/deps.sh)?";
  }
  PrivateBus bus_;
};

std::uint64_t OurThread() { return static_cast<std::uint64_t>(gettid()); }

TEST_F(RealtimeKitTest, GrantWithTheCappedPriorityAfterTheLimitIsSet) {
  ServiceThread service(bus_.address());
  ASSERT_TRUE(service.registered());
  RealtimeKit kit(bus_.address());
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &before), 0);
  const rlim_t limit = std::min(before.rlim_max, static_cast<rlim_t>(FakeRealtimeKit::kRtTimeUSecMax));

  EXPECT_TRUE(kit.MakeThreadRealtime(OurThread(), 10));

  const std::vector<Call> calls = service.fake().Calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].thread, OurThread());
  EXPECT_EQ(calls[0].priority, static_cast<uint>(FakeRealtimeKit::kMaxPriority));
  // Set before the call: the hard limit as the service demands, the soft one
  // at half of it, where a thread real-time outside a pattern is put back
  // to normal instead of being killed at the hard limit.
  EXPECT_EQ(calls[0].rttime.rlim_max, limit);
  EXPECT_EQ(calls[0].rttime.rlim_cur, limit / 2);
}

// A refusal is not remembered: the next pattern asks again and may get it.
TEST_F(RealtimeKitTest, RefusalIsFalseAndAskedAgainNextTime) {
  ServiceThread service(bus_.address());
  ASSERT_TRUE(service.registered());
  RealtimeKit kit(bus_.address());
  service.fake().SetRefusing(true);

  EXPECT_FALSE(kit.MakeThreadRealtime(OurThread(), 3));
  service.fake().SetRefusing(false);
  EXPECT_TRUE(kit.MakeThreadRealtime(OurThread(), 3));

  const std::vector<Call> calls = service.fake().Calls();
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[1].priority, 3U);
}

// No such service: false, and the service that turns up later is not asked
// by this client (a new one finds it, so the fake is not what kept it away).
TEST_F(RealtimeKitTest, ServiceThatIsNotThereIsNotAskedAgain) {
  RealtimeKit kit(bus_.address());
  EXPECT_FALSE(kit.MakeThreadRealtime(OurThread(), 10));

  ServiceThread service(bus_.address());
  ASSERT_TRUE(service.registered());
  EXPECT_FALSE(kit.MakeThreadRealtime(OurThread(), 10));
  EXPECT_TRUE(service.fake().Calls().empty());

  RealtimeKit fresh(bus_.address());
  EXPECT_TRUE(fresh.MakeThreadRealtime(OurThread(), 10));
  EXPECT_EQ(service.fake().Calls().size(), 1U);
}

// The whole path: a thread without the privilege makes a pattern through the
// system platform, which asks the service through the client; the pattern
// runs real-time and gives the policy back afterwards.
TEST_F(RealtimeKitTest, PatternThreadWithoutPrivilegeGetsThePriorityFromTheService) {
  ServiceThread service(bus_.address());
  ASSERT_TRUE(service.registered());
  service.fake().SetGranting(true);
  RealtimeKit kit(bus_.address());
  const core::ScopedRealtimeBroker broker(&kit);
  // The kernel refuses RLIMIT_RTPRIO's way for the test's time.
  rlimit rtprio{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &rtprio), 0);
  const rlimit none{0, rtprio.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);

  struct Seen {
    std::uint64_t thread = 0;
    bool unprivileged = false;
    bool realtime = false;
    int during = -1;
    int after = -1;
  } seen;
  std::thread pattern([&seen] {
    seen.thread = static_cast<std::uint64_t>(gettid());
    // The raw call changes this thread's ids alone (the C library's setuid
    // would change every thread's), and leaving uid 0 drops its capabilities.
    seen.unprivileged = geteuid() != 0 || syscall(SYS_setresuid, 65534, 65534, 65534) == 0;
    auto& os = core::SystemPlatform();
    os.BeginPatternPriority();
    seen.realtime = os.PatternRealtime();
    seen.during = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    os.EndPatternPriority();
    seen.after = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  });
  pattern.join();
  setrlimit(RLIMIT_RTPRIO, &rtprio);

  ASSERT_TRUE(seen.unprivileged);
  const std::vector<Call> calls = service.fake().Calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].thread, seen.thread);
  EXPECT_EQ(calls[0].priority, static_cast<uint>(FakeRealtimeKit::kMaxPriority));
  if (!seen.realtime && seen.during == SCHED_OTHER) {
    GTEST_SKIP() << "the fake service may not set another thread real-time here (no CAP_SYS_NICE)";
  }
  EXPECT_TRUE(seen.realtime);
  EXPECT_EQ(seen.during, SCHED_RR);
  EXPECT_EQ(seen.after, SCHED_OTHER);
}

// The kernel refuses the real-time policies RLIMIT_RTPRIO's way while it
// lives (root's CAP_SYS_NICE goes with the thread's own ids, see below).
class NoRealtimePriority {
 public:
  NoRealtimePriority() {
    ok_ = getrlimit(RLIMIT_RTPRIO, &saved_) == 0;
    const rlimit none{0, saved_.rlim_max};
    ok_ = ok_ && setrlimit(RLIMIT_RTPRIO, &none) == 0;
  }
  ~NoRealtimePriority() { setrlimit(RLIMIT_RTPRIO, &saved_); }
  NoRealtimePriority(const NoRealtimePriority&) = delete;
  NoRealtimePriority& operator=(const NoRealtimePriority&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// The raw call changes the calling thread's ids alone (the C library's
// setuid would change every thread's), and leaving uid 0 drops its
// capabilities.
bool LeaveRootOnThisThread() { return geteuid() != 0 || syscall(SYS_setresuid, 65534, 65534, 65534) == 0; }

int PolicyOf(std::uint64_t thread) { return sched_getscheduler(static_cast<pid_t>(thread)) & ~SCHED_RESET_ON_FORK; }

// The service answers after the pattern has given up waiting (a stand-in
// for one that takes longer than kCallTimeoutMs): the grant it makes then is
// given back at once, not kept by a thread that is no longer in a pattern.
TEST_F(RealtimeKitTest, AGrantThatComesAfterTheCallTimedOutIsGivenBackAtOnce) {
  ServiceThread service(bus_.address());
  ASSERT_TRUE(service.registered());
  service.fake().SetGranting(true);
  service.fake().SetHolding(true);
  RealtimeKit kit(bus_.address());
  const core::ScopedRealtimeBroker broker(&kit);
  NoRealtimePriority no_priority;
  ASSERT_TRUE(no_priority.ok());

  std::uint64_t thread = 0;
  bool unprivileged = false;
  bool realtime = true;
  QSemaphore pattern_ended, may_go;
  std::thread pattern([&] {
    thread = static_cast<std::uint64_t>(gettid());
    unprivileged = LeaveRootOnThisThread();
    auto& os = core::SystemPlatform();
    os.BeginPatternPriority();
    realtime = os.PatternRealtime();
    os.EndPatternPriority();
    pattern_ended.release();
    may_go.acquire();  // the thread lives on, as the window thread does
  });
  pattern_ended.acquire();
  const bool granted = service.AnswerHeld();  // the grant lands now
  kit.WaitUntilAnswered();
  const int policy = PolicyOf(thread);
  may_go.release();
  pattern.join();

  ASSERT_TRUE(unprivileged);
  EXPECT_FALSE(realtime) << "no answer in time: the pattern ran best effort";
  if (!granted) GTEST_SKIP() << "the fake service may not set another thread real-time here (no CAP_SYS_NICE)";
  EXPECT_EQ(policy, SCHED_OTHER);
  // Too slow once: not asked again, so no pattern waits for it.
  EXPECT_FALSE(kit.MakeThreadRealtime(OurThread(), 3));
  EXPECT_EQ(service.fake().Calls().size(), 1U);
}

// A thread that is real-time outside a pattern (a grant nobody saw land) and
// then runs a long burst without blocking meets the soft RLIMIT_RTTIME the
// client set: it is put back to the normal policy there and goes on, instead
// of the whole program being killed at the hard limit.
TEST_F(RealtimeKitTest, ALongBurstOutsideAPatternLosesRealtimeInsteadOfKillingTheProgram) {
  ServiceThread service(bus_.address());
  ASSERT_TRUE(service.registered());
  service.fake().SetGranting(true);
  RealtimeKit kit(bus_.address());

  struct Seen {
    bool granted = false;
    int after_burst = -1;
    double burst_cpu_ms = 0;
  } seen;
  std::thread window([&kit, &seen] {
    seen.granted = kit.MakeThreadRealtime(OurThread(), 5) && PolicyOf(OurThread()) == SCHED_RR;
    if (!seen.granted) return;
    // Spin (no blocking call) until the policy is gone, for at most 3 s of
    // the thread's CPU time: well past the hard limit.
    timespec start{}, now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    do {
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      seen.burst_cpu_ms =
          static_cast<double>(now.tv_sec - start.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e6;
    } while (PolicyOf(OurThread()) == SCHED_RR && seen.burst_cpu_ms < 3000);
    seen.after_burst = PolicyOf(OurThread());
  });
  window.join();

  if (!seen.granted) GTEST_SKIP() << "the fake service may not set another thread real-time here (no CAP_SYS_NICE)";
  EXPECT_EQ(seen.after_burst, SCHED_OTHER);
  EXPECT_LT(seen.burst_cpu_ms, static_cast<double>(FakeRealtimeKit::kRtTimeUSecMax) / 1000.0)
      << "put back before the hard limit";
}

// The program itself, without a display, on a system bus whose RealtimeKit
// is the fake: every form that wakes the ECU without a window asks it for
// the wake-up's priority once the kernel has refused it (RLIMIT_RTPRIO 0,
// and root's CAP_SYS_NICE dropped for the program).
struct WindowlessRun {
  const char* name;
  std::vector<std::string> arguments;
};

void PrintTo(const WindowlessRun& run, std::ostream* out) { *out << run.name; }

class WindowlessRunTest : public RealtimeKitTest, public ::testing::WithParamInterface<WindowlessRun> {};

TEST_P(WindowlessRunTest, AsksTheServiceForTheWakeUpsPriority) {
  ServiceThread service(bus_.address());
  ASSERT_TRUE(service.registered());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile commands(dir.filePath(QStringLiteral("obd.ecu")));
  ASSERT_TRUE(commands.open(QIODevice::WriteOnly));
  commands.write("68 6A F1 01 0C\r\n");
  commands.close();

  QStringList arguments;
  for (const std::string& argument : GetParam().arguments) {
    arguments << QString::fromStdString(argument).replace(QStringLiteral("{dir}"), dir.path());
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    environment.remove(QString::fromLatin1(name));
  environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus_.address());
  QProcess program;
  program.setProcessEnvironment(environment);
  program.setChildProcessModifier([] {
    // The kernel refuses the pattern's priority: no RLIMIT_RTPRIO, and no
    // CAP_SYS_NICE after the exec even as root (a user without it fails
    // the drop and has nothing to drop).
    (void)prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
    const rlimit none{0, 0};
    (void)setrlimit(RLIMIT_RTPRIO, &none);
  });
  program.start(QString::fromLocal8Bit(KLINE_TESTER_PROGRAM), arguments);
  ASSERT_TRUE(program.waitForFinished(60000)) << program.errorString().toStdString();
  const std::string errors = program.readAllStandardError().toStdString();

  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << errors;
  const std::vector<Call> calls = service.fake().Calls();
  ASSERT_FALSE(calls.empty()) << "the service was not asked: " << errors;
  EXPECT_EQ(calls[0].priority, static_cast<uint>(FakeRealtimeKit::kMaxPriority));
}

INSTANTIATE_TEST_SUITE_P(
    Program, WindowlessRunTest,
    ::testing::Values(WindowlessRun{"Batch", {"--batch={dir}/obd.ecu", "--simulate", "--wake=fast"}},
                      WindowlessRun{"ReadCodes", {"--read-codes", "--simulate", "--wake=fast"}}),
    [](const ::testing::TestParamInfo<WindowlessRun>& run) { return std::string(run.param.name); });

TEST(RealtimeKit, NoBusAtAllIsFalse) {
  QTemporaryDir dir;
  RealtimeKit kit(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
  EXPECT_FALSE(kit.MakeThreadRealtime(OurThread(), 10));
  EXPECT_FALSE(kit.MakeThreadRealtime(OurThread(), 10));
}

}  // namespace
}  // namespace app

#include "realtime_kit_test.moc"
