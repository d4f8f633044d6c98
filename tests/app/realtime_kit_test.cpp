// The RealtimeKit client against a stand-in service on a private bus: a
// dbus-daemon of the test's own, and a fake service on its own thread with
// its own connection and event loop (the client's call blocks its thread).

#include "app/realtime_kit.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QObject>
#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <mutex>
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
    bool refuse = refusing_;
    if (!refuse && granting_) {
      sched_param param{};
      param.sched_priority = static_cast<int>(priority);
      refuse = sched_setscheduler(static_cast<pid_t>(thread), SCHED_RR | SCHED_RESET_ON_FORK, &param) != 0;
    }
    if (refuse) sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Operation not permitted"));
  }

 private:
  std::mutex mutex_;
  bool refusing_ = false;
  bool granting_ = false;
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
  // Set before the call, as the service demands, soft and hard alike.
  EXPECT_EQ(calls[0].rttime.rlim_max, limit);
  EXPECT_EQ(calls[0].rttime.rlim_cur, limit);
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

TEST(RealtimeKit, NoBusAtAllIsFalse) {
  QTemporaryDir dir;
  RealtimeKit kit(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
  EXPECT_FALSE(kit.MakeThreadRealtime(OurThread(), 10));
  EXPECT_FALSE(kit.MakeThreadRealtime(OurThread(), 10));
}

}  // namespace
}  // namespace app

#include "realtime_kit_test.moc"
