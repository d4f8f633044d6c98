#pragma once
// RealtimeKit (Debian's rtkit): the system D-Bus service that gives a thread
// of an unprivileged desktop process a real-time policy on request, for the
// wake-up patterns when the kernel refuses the process itself. The program
// gets no file capability instead: CAP_SYS_NICE would reach every process,
// and any file capability turns on the C library's secure mode for the whole
// Qt program.
//
// The service wants RLIMIT_RTTIME set at most to its RTTimeUSecMax before it
// grants anything; the first request reads its limits and sets ours.
// Linux only (QtDBus); the connection is made on the first request.

#include <QString>
#include <cstdint>
#include <mutex>

#include "core/realtime_broker.h"

class QDBusConnection;

namespace app {

class RealtimeKit final : public core::RealtimeBroker {
 public:
  // The service on the system bus.
  RealtimeKit();
  // The service on the bus at `bus_address` (a private bus in tests).
  explicit RealtimeKit(QString bus_address);
  ~RealtimeKit() override;
  RealtimeKit(const RealtimeKit&) = delete;
  RealtimeKit& operator=(const RealtimeKit&) = delete;

  // Blocks the calling thread (the window thread, before the pattern's first
  // edge) for one round trip, at most kCallTimeoutMs per call. False when the
  // service refuses, when our RLIMIT_RTTIME cannot be set, or when the
  // service is not there: no bus, no such service, no answer in time. That
  // last kind is not asked again in this process, so that it costs a pattern
  // nothing; a refusal is asked again on the next pattern (the service
  // limits how many grants a user gets per interval).
  bool MakeThreadRealtime(std::uint64_t thread_id, int priority) override;

  static constexpr int kCallTimeoutMs = 200;

 private:
  enum class Service { kUnknown, kReady, kAbsent };
  QDBusConnection Bus();
  bool ReadLimits();

  std::mutex mutex_;
  const QString bus_address_;  // empty: the system bus
  const QString connection_name_;
  bool bus_opened_ = false;  // the connection was tried (made once)
  Service service_ = Service::kUnknown;
  int max_priority_ = 0;
  std::int64_t rttime_usec_max_ = 0;
};

}  // namespace app
