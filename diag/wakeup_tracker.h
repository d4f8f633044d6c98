#pragma once
// Whether the ECU is awake, and how to talk to it, from what the session
// tells: the last wake-up (its key bytes and addresses, diag/link_protocol.h),
// whether the ECU answered it, and the line's last traffic, after which
// the ECU falls asleep once P3 max has passed.
//
// Window thread (the session's) only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diag/link_protocol.h"
#include "diag/reply_times.h"
#include "session/session.h"
#include "session/session_events.h"
#include "session/session_owner.h"

namespace diag {

enum class Readiness : std::uint8_t {
  kAwake,
  kPortClosed,
  kNotWoken,  // no wake-up since the port opened
  kWaking,    // a fast init's start request waits for its answer
  kNoAnswer,  // the last wake-up got no answer, or a refusal
  kAsleep,    // P3 max passed without traffic
};

struct LinkState {
  Readiness readiness = Readiness::kPortClosed;
  // Set while awake.
  std::optional<LinkProtocol> protocol;
  // Why the ECU is not awake, in the operator's words; empty while awake.
  std::string text;
  [[nodiscard]] bool awake() const { return readiness == Readiness::kAwake; }
};

class WakeupTracker final : public session::SessionEvents {
 public:
  // Watches `session` from now on (create it outside the session's events);
  // `owner` answers the wake-ups' settings: the start request and the
  // 5-baud address as they were when the wake-up ran.
  WakeupTracker(session::Session& session, const session::SessionOwner& owner, ReplyTimes times = {});
  ~WakeupTracker() override;
  WakeupTracker(const WakeupTracker&) = delete;
  WakeupTracker& operator=(const WakeupTracker&) = delete;

  // As of now, on the session's platform clock.
  [[nodiscard]] LinkState State() const;
  // When the line last carried a byte (received, echo included, or noted as
  // sent), on the platform clock; nothing before the first.
  [[nodiscard]] std::optional<std::chrono::nanoseconds> LastTraffic() const { return last_traffic_; }
  // A request has gone out on a link that does not echo it: the ECU counts
  // its P3 from there.
  void NoteSent(std::chrono::nanoseconds when);

  // Runs after the state changed by an event (a wake-up, its answer, the
  // port opened or closed); falling asleep tells nothing, State() says it.
  std::function<void()> OnChange;

  // session::SessionEvents
  void ExchangeGrew(const session::Exchange& exchange) override;
  void FrameReceived(const session::Exchange& exchange, const kline::Frame& frame) override;
  void HungUp(int os_error) override;
  void PortOpened() override;
  void PortClosed() override;
  void WakeupDone(const session::WakeResult& result) override;

 private:
  void Forget();
  void TakeStartReply(const kline::Frame& frame);
  void Changed() {
    if (OnChange) OnChange();
  }
  [[nodiscard]] std::chrono::nanoseconds Now() const;

  session::Session& session_;
  const session::SessionOwner& owner_;
  ReplyTimes times_;
  bool woken_ = false;
  std::optional<LinkProtocol> protocol_;
  std::string refusal_;  // the wake-up's negative answer, in words
  // A fast init waiting for the start request's answer: its exchange, the
  // request as sent and when the wake-up ended.
  std::optional<std::uint64_t> start_exchange_;
  std::vector<std::uint8_t> start_request_;
  std::chrono::nanoseconds woke_at_{0};
  std::optional<std::chrono::nanoseconds> last_traffic_;
};

}  // namespace diag
