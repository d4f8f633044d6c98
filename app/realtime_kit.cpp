#include "app/realtime_kit.h"

#include <sys/resource.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>
#include <algorithm>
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

// RLIMIT_RTTIME caps the CPU time a real-time thread of ours may use without
// a blocking call (soft limit SIGXCPU, hard limit SIGKILL); the service grants
// only to processes whose limit is at most its RTTimeUSecMax (200 ms by
// default). The patterns stay far below it: every phase sleeps to shortly
// before its deadline and spins only the last stretch (a couple of ms),
// and the priority is dropped as soon as the pattern's last byte is on the
// line. Lowering a limit needs no privilege; it stays for the process.
bool LimitRealtimeCpu(std::int64_t usec_max) {
  if (usec_max <= 0) return false;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
  rlim_t wanted = static_cast<rlim_t>(usec_max);
  if (limit.rlim_max != RLIM_INFINITY) wanted = std::min(wanted, limit.rlim_max);
  if (limit.rlim_cur == wanted && limit.rlim_max == wanted) return true;
  const rlimit lowered{wanted, wanted};
  return setrlimit(RLIMIT_RTTIME, &lowered) == 0;
}

}  // namespace

RealtimeKit::RealtimeKit() = default;

RealtimeKit::RealtimeKit(QString bus_address)
    : bus_address_(std::move(bus_address)),
      connection_name_(QStringLiteral("kline-realtime-kit-%1").arg(reinterpret_cast<quintptr>(this))) {}

RealtimeKit::~RealtimeKit() {
  if (bus_opened_ && !bus_address_.isEmpty()) QDBusConnection::disconnectFromBus(connection_name_);
}

bool RealtimeKit::MakeThreadRealtime(std::uint64_t thread_id, int priority) {
  const std::lock_guard lock(mutex_);
  if (service_ == Service::kAbsent) return false;
  if (service_ == Service::kUnknown && !ReadLimits()) return false;
  priority = std::min(priority, max_priority_);
  if (priority < 1 || !LimitRealtimeCpu(rttime_usec_max_)) return false;

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("MakeThreadRealtime"));
  call << QVariant::fromValue(static_cast<qulonglong>(thread_id)) << QVariant::fromValue(static_cast<uint>(priority));
  const QDBusMessage reply = Bus().call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  if (ServiceAbsent(QDBusError(reply))) service_ = Service::kAbsent;
  return false;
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
