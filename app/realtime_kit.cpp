#include "app/realtime_kit.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QSemaphore>
#include <QThread>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

namespace app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kPath = QStringLiteral("/org/freedesktop/RealtimeKit1");
const QString kInterface = QStringLiteral("org.freedesktop.RealtimeKit1");

// Errors that say nobody will answer in this process's life: no bus, no such
// service (or one that cannot be started), or none in time. A hung service
// would otherwise hold up every pattern by the whole timeout, and a late
// 5-baud answer by more than its window.
bool ServiceAbsent(const QDBusError& error) {
  switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoServer:
    case QDBusError::Disconnected:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface: return true;
    default: return error.name().startsWith(QStringLiteral("org.freedesktop.DBus.Error.Spawn."));
  }
}

bool IsRealtimePolicy(int policy) {
  policy &= ~SCHED_RESET_ON_FORK;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

// Back to the normal policy. Without CAP_SYS_NICE the reset-on-fork flag
// the grant came with may not be cleared (EPERM): then it is kept.
void DropToNormal(pid_t thread) {
  const sched_param normal{};
  if (sched_setscheduler(thread, SCHED_OTHER, &normal) != 0) {
    (void)sched_setscheduler(thread, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal);
  }
}

// SIGXCPU at the soft RLIMIT_RTTIME goes to the thread that ran real-time
// too long without blocking. A pattern never does (it sleeps between its
// edges and spins only the last couple of ms), so the thread is real-time
// outside a pattern: a grant that landed unseen. It goes back to the normal
// policy and lives on, instead of meeting the hard limit's SIGKILL. A
// SIGXCPU for anything else (RLIMIT_CPU) does what it would have done.
void OnRealtimeCpuLimit(int) {
  const int saved_errno = errno;
  if (IsRealtimePolicy(sched_getscheduler(0))) {
    DropToNormal(0);
  } else {
    (void)signal(SIGXCPU, SIG_DFL);
    (void)raise(SIGXCPU);
  }
  errno = saved_errno;
}

// RLIMIT_RTTIME caps the CPU time a real-time thread of ours may use without
// a blocking call (soft limit SIGXCPU, hard limit SIGKILL); the service
// grants only to processes whose hard limit is at most its RTTimeUSecMax
// (200 ms by default). The patterns stay far below it: every phase sleeps to
// shortly before its deadline and spins only the last stretch (a couple of
// ms), and the priority is dropped as soon as the pattern's last byte is on
// the line. The hard limit cannot be raised again without a privilege, so
// it stays for the process; the soft limit, at half of it, is where a thread
// that is real-time outside a pattern is put back to normal
// (OnRealtimeCpuLimit), so that no limit of ours can kill the program. The
// kernel moves the soft limit up by a second at each SIGXCPU: it is set
// again before every request.
bool LimitRealtimeCpu(std::int64_t usec_max) {
  if (usec_max <= 0) return false;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
  rlim_t hard = static_cast<rlim_t>(usec_max);
  if (limit.rlim_max != RLIM_INFINITY) hard = std::min(hard, limit.rlim_max);
  static std::once_flag handler_installed;
  bool installed = true;
  std::call_once(handler_installed, [&installed] {
    struct sigaction action {};
    action.sa_handler = OnRealtimeCpuLimit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed = sigaction(SIGXCPU, &action, nullptr) == 0;
  });
  // Without the handler a soft limit below the hard one would end us.
  const rlim_t soft = installed ? hard / 2 : hard;
  if (limit.rlim_cur == soft && limit.rlim_max == hard) return true;
  const rlimit lowered{soft, hard};
  return setrlimit(RLIMIT_RTTIME, &lowered) == 0;
}

}  // namespace

// An event loop of the client's own, where grant requests are sent and
// their answers taken, late ones too.
class RealtimeKit::AnswerThread final : public QThread {
 public:
  AnswerThread() {
    start();
    ready_.acquire();
  }
  ~AnswerThread() override {
    quit();
    wait();
  }
  AnswerThread(const AnswerThread&) = delete;
  AnswerThread& operator=(const AnswerThread&) = delete;

  // Lives on the thread; what is posted to it runs there.
  [[nodiscard]] QObject* context() const { return context_; }

 protected:
  void run() override {
    QObject context;  // the calls' watchers are its children and go with it
    context_ = &context;
    ready_.release();
    exec();
  }

 private:
  QSemaphore ready_;
  QObject* context_ = nullptr;
};

RealtimeKit::RealtimeKit() = default;

RealtimeKit::RealtimeKit(QString bus_address)
    : bus_address_(std::move(bus_address)),
      connection_name_(QStringLiteral("kline-realtime-kit-%1").arg(reinterpret_cast<quintptr>(this))) {}

RealtimeKit::~RealtimeKit() {
  answers_.reset();  // no answer is taken from here on
  if (bus_opened_ && !bus_address_.isEmpty()) QDBusConnection::disconnectFromBus(connection_name_);
}

bool RealtimeKit::MakeThreadRealtime(std::uint64_t thread_id, int priority) {
  const std::lock_guard lock(mutex_);
  if (service_ == Service::kAbsent) return false;
  if (service_ == Service::kUnknown && !ReadLimits()) return false;
  priority = std::min(priority, max_priority_);
  if (priority < 1 || !LimitRealtimeCpu(rttime_usec_max_)) return false;
  {
    const std::lock_guard pending_lock(pending_mutex_);
    if (pending_.outstanding) return false;  // an earlier answer is still due
    pending_ = Pending{};
    pending_.outstanding = true;
  }
  if (!answers_) answers_ = std::make_unique<AnswerThread>();
  SendOnAnswerThread(Bus(), thread_id, priority);

  std::unique_lock pending_lock(pending_mutex_);
  if (!answered_.wait_for(pending_lock, std::chrono::milliseconds(kCallTimeoutMs),
                          [this] { return !pending_.outstanding; })) {
    // Too slow to be of use before a pattern: not asked again. Should the
    // answer still come, its grant is given back (TakeAnswer).
    pending_.abandoned = true;
    service_ = Service::kAbsent;
    return false;
  }
  if (pending_.absent) service_ = Service::kAbsent;
  return pending_.granted;
}

void RealtimeKit::SendOnAnswerThread(const QDBusConnection& bus, std::uint64_t thread_id, int priority) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("MakeThreadRealtime"));
  call << QVariant::fromValue(static_cast<qulonglong>(thread_id)) << QVariant::fromValue(static_cast<uint>(priority));
  QObject* context = answers_->context();
  QMetaObject::invokeMethod(
      context,
      [this, bus, call, context, thread_id] {
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kLateAnswerTimeoutMs), context);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                         [this, thread_id](QDBusPendingCallWatcher* finished) {
                           const QDBusMessage reply = finished->reply();
                           const bool granted = reply.type() == QDBusMessage::ReplyMessage;
                           TakeAnswer(thread_id, granted, !granted && ServiceAbsent(QDBusError(reply)));
                           finished->deleteLater();
                         });
      },
      Qt::QueuedConnection);
}

// Answer thread.
void RealtimeKit::TakeAnswer(std::uint64_t thread_id, bool granted, bool absent) {
  const std::lock_guard lock(pending_mutex_);
  pending_.outstanding = false;
  pending_.granted = granted;
  pending_.absent = absent;
  // The thread asked for it has gone on without the priority, and may be
  // anywhere now but in a pattern: a real-time window thread would starve
  // the desktop and meet RLIMIT_RTTIME in its next long burst.
  if (granted && pending_.abandoned) {
    const auto thread = static_cast<pid_t>(thread_id);
    if (IsRealtimePolicy(sched_getscheduler(thread))) DropToNormal(thread);
  }
  answered_.notify_all();
}

void RealtimeKit::WaitUntilAnswered() {
  std::unique_lock lock(pending_mutex_);
  answered_.wait(lock, [this] { return !pending_.outstanding; });
}

QDBusConnection RealtimeKit::Bus() {
  if (!bus_opened_) {
    bus_opened_ = true;
    if (!bus_address_.isEmpty()) return QDBusConnection::connectToBus(bus_address_, connection_name_);
  }
  return bus_address_.isEmpty() ? QDBusConnection::systemBus() : QDBusConnection(connection_name_);
}

// The service's ceilings, once: its highest priority and the RLIMIT_RTTIME
// it demands. Reading them also starts the service when the bus activates
// it on demand.
bool RealtimeKit::ReadLimits() {
  QDBusConnection bus = Bus();
  if (!bus.isConnected()) {
    service_ = Service::kAbsent;
    return false;
  }
  bool ok = true;
  const auto property = [&](const QString& name) -> QVariant {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kInterface << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      if (ServiceAbsent(QDBusError(reply))) service_ = Service::kAbsent;
      ok = false;
      return {};
    }
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
  };
  bool int_ok = false;
  bool long_ok = false;
  const int max_priority = property(QStringLiteral("MaxRealtimePriority")).toInt(&int_ok);
  if (!ok) return false;
  const qlonglong rttime = property(QStringLiteral("RTTimeUSecMax")).toLongLong(&long_ok);
  if (!ok || !int_ok || !long_ok) return false;
  max_priority_ = max_priority;
  rttime_usec_max_ = rttime;
  service_ = Service::kReady;
  return true;
}

}  // namespace app
