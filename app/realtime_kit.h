#pragma once
// RealtimeKit (Debian's rtkit): the system D-Bus service that gives a thread
// of an unprivileged desktop process a real-time policy on request, for the
// wake-up patterns when the kernel refuses the process itself. The program
// gets no file capability instead: CAP_SYS_NICE would reach every process,
// and any file capability turns on the C library's secure mode for the whole
// Qt program.
//
// The service wants RLIMIT_RTTIME set at most to its RTTimeUSecMax before it
// grants anything; the first request reads its limits and sets ours (the
// hard limit to the service's ceiling, the soft limit below it, see
// realtime_kit.cpp). Linux only (QtDBus); the connection is made on the
// first request.
//
// Threads. MakeThreadRealtime runs on the thread that makes a pattern and
// waits there for the answer. The call itself is made and answered on a
// thread of the client's own (an event loop, started on the first request):
// the request (the message and the thread id) crosses to it as a queued
// call; the answer crosses back under a mutex with a condition variable.
// An answer that comes after the caller stopped waiting is still taken
// there, and a grant in it is given back at once: the thread it was for is
// no longer making a pattern.

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <memory>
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
  // nothing (an answer that still comes is taken on the answer thread, its
  // grant given back); a refusal is asked again on the next pattern (the
  // service limits how many grants a user gets per interval).
  [[nodiscard]] bool MakeThreadRealtime(std::uint64_t thread_id, int priority) override;

  // Blocks until no request waits for its answer any more (it came, or the
  // bus gave up on it after kLateAnswerTimeoutMs), so that a late grant has
  // been given back. For tests.
  void WaitUntilAnswered();

  static constexpr int kCallTimeoutMs = 200;
  // How long an answer the caller no longer waits for is still watched for.
  static constexpr int kLateAnswerTimeoutMs = 25000;

 private:
  enum class Service { kUnknown, kReady, kAbsent };
  class AnswerThread;
  QDBusConnection Bus();
  [[nodiscard]] bool ReadLimits();
  // Sends the grant request from the answer thread; the answer is handled
  // there (TakeAnswer).
  void SendOnAnswerThread(const QDBusConnection& bus, std::uint64_t thread_id, int priority);
  void TakeAnswer(std::uint64_t thread_id, bool granted, bool absent);

  std::mutex mutex_;           // one request at a time
  const QString bus_address_;  // empty: the system bus
  const QString connection_name_;
  bool bus_opened_ = false;  // the connection was tried (made once)
  Service service_ = Service::kUnknown;
  int max_priority_ = 0;
  std::int64_t rttime_usec_max_ = 0;

  // The request in flight, shared with the answer thread.
  struct Pending {
    bool outstanding = false;  // sent, no answer yet
    bool abandoned = false;    // the caller stopped waiting for it
    bool granted = false;
    bool absent = false;  // the answer says nobody will ever grant
  };
  std::mutex pending_mutex_;
  std::condition_variable answered_;
  Pending pending_;
  std::unique_ptr<AnswerThread> answers_;  // last: ends before the rest goes
};

}  // namespace app
