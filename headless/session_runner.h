#pragma once
// A tester session without a window: the runner owns a session::Session on
// the link it is given and plays its owner, reading its settings where the
// window reads its controls, on a loop of its own (headless/event_loop.h).
// It opens the port, wakes the ECU as asked, and sends requests one at a
// time, each answer gathered before the next request goes out. What the
// batch run (--batch) and the command-line readings build on.
//
// When an answer is over: the line has been quiet for the interval after
// the last byte (the echo, or the ECU's last frame), as polling in the
// window waits; never less than P2 max and a margin (55 ms) while no frame
// came, or between the frames of an answer; 5 s after a responsePending
// (P2* max), as the answer follows it. An adapter that hands over whole
// replies gets a second for the first one.
//
// Threads: everything runs on the thread that calls the runner; the loop's
// Post may come from anywhere (a Ctrl+C handler's thread posts RequestStop).
// A line that never goes quiet ends an answer after 30 s.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform_services.h"
#include "core/result.h"
#include "headless/event_loop.h"
#include "kline/frame.h"
#include "session/session.h"
#include "trace/line_trace.h"
#include "values/exchange_values.h"

namespace headless {

// Exit statuses of a run without a window.
inline constexpr int kExitAnswered = 0;    // every request was answered
inline constexpr int kExitUnanswered = 1;  // some were refused or unanswered, or the port was lost
inline constexpr int kExitNoLine = 2;      // the port did not open or the ECU did not wake (or bad arguments)

// How the ECU is woken; the defaults are the window's start values.
struct WakePlan {
  enum class Kind : std::uint8_t { kNone, kFast, kFiveBaud };
  Kind kind = Kind::kNone;
  std::int32_t low_ms = 23;
  std::int32_t high_ms = 23;
  std::string start_request = "81 11 F1 81 04";  // as typed: it carries its checksum
  std::string address = "33";
  std::int32_t bit_ms = 200;
};

struct RunnerSettings {
  int port_number = 1;
  WakePlan wake;
  // Appends the additive checksum to each request ("ChS").
  bool checksum = true;
  // The line quiet this long after an answer before the next request.
  std::int32_t interval_ms = 60;
  // The request rows, as the window's request list holds them.
  std::vector<std::string> rows;
  // Events the line trace keeps (a file sink sees every one).
  std::size_t trace_capacity = 65536;
};

// The answer to one request.
struct Answer {
  bool sent = false;  // false: stopped, port lost, or not hex
  int row = -1;
  std::vector<std::uint8_t> request;  // the bytes sent, checksum included
  std::vector<kline::Frame> frames;   // what the ECU sent, the echo left out
  values::Outcome outcome = values::Outcome::kNoAnswer;
  std::chrono::nanoseconds ended{0};  // on the session's platform clock
  std::string error;                  // why it was not sent
};

struct WakeOutcome {
  bool woken = false;
  std::string reason;  // why not, for the operator
  std::optional<std::array<std::uint8_t, 2>> key_bytes;
  std::vector<kline::Frame> frames;  // the answer to the start request
};

class SessionRunner final : public session::SessionOwner, public session::SessionEvents {
 public:
  using LinkFactory =
      std::function<std::unique_ptr<session::Link>(core::WindowThreadQueue& queue, core::PlatformServices& platform)>;

  SessionRunner(const LinkFactory& make_link, EventLoop& loop, core::PlatformServices& platform,
                RunnerSettings settings);
  ~SessionRunner() override;
  SessionRunner(const SessionRunner&) = delete;
  SessionRunner& operator=(const SessionRunner&) = delete;

  [[nodiscard]] session::Session& Session() { return session_; }
  [[nodiscard]] trace::LineTraceRecorder& LineTrace() { return session_.LineTrace(); }
  [[nodiscard]] const RunnerSettings& Settings() const { return settings_; }
  [[nodiscard]] values::TimeBase Times() { return values::TimeBase::Of(session_.LineTrace()); }

  // Opens the port; the error says why not (the error box's two lines as
  // one).
  [[nodiscard]] core::Result<void> Open();
  // Wakes the ECU as the settings say (opening the port if need be).
  [[nodiscard]] WakeOutcome Wake();
  // Sends request row `row` and gathers its answer.
  [[nodiscard]] Answer AskRow(int row);
  // Sends `text` (hex, as a request row holds it) and gathers its answer.
  [[nodiscard]] Answer Ask(std::string_view text);
  // Closes the port (the pending wake-up analysis made first).
  void Close();

  // Ends the run at the next chance: the answer being gathered ends as it
  // would, and nothing more is sent. On the runner's thread.
  void RequestStop();
  [[nodiscard]] bool StopRequested() const { return stop_; }
  // The port went away (cable pulled); the reason as the status bar says it.
  [[nodiscard]] bool PortLost() const { return lost_; }
  [[nodiscard]] const std::string& LostReason() const { return lost_reason_; }

  // The log's lines (wake-up progress, received chunks), for a caller that
  // shows them; empty: dropped.
  std::function<void(const std::string& line)> on_log;

  // session::SessionOwner
  [[nodiscard]] int PortNumber() const override { return settings_.port_number; }
  [[nodiscard]] std::int32_t FastInitLowTime() const override { return settings_.wake.low_ms; }
  [[nodiscard]] std::int32_t FastInitHighTime() const override { return settings_.wake.high_ms; }
  [[nodiscard]] std::int32_t FiveBaudBitTime() const override { return settings_.wake.bit_ms; }
  [[nodiscard]] std::string StartRequestText() const override { return settings_.wake.start_request; }
  [[nodiscard]] std::string InitAddressText() const override { return settings_.wake.address; }
  [[nodiscard]] int SelectedRequestIndex() const override { return selected_; }
  [[nodiscard]] std::string RequestRowText(int index) const override;
  [[nodiscard]] int RequestRowCount() const override { return static_cast<int>(settings_.rows.size()); }
  void SelectRequestRow(int index) override { selected_ = index; }
  [[nodiscard]] std::int32_t CyclicInterval() const override { return settings_.interval_ms; }
  [[nodiscard]] bool CyclicChecksum() const override { return settings_.checksum; }
  void ProcessMessages() override { loop_.RunPending(); }

  // session::SessionEvents
  void ChunkReceived(const session::ReceivedData& data, std::span<const std::string> log_lines) override;
  void LineActivity() override { Activity(); }
  void HungUp(int os_error) override;
  void WakeupLogLine(const std::string& line) override;
  void WakeupDone(const session::WakeResult& result) override { last_wake_ = result; }

 private:
  std::unique_ptr<session::Link> MakeLink(const LinkFactory& make_link, core::PlatformServices& platform);
  void Activity();
  // Runs the loop until the current exchange's answer is over (or the run
  // stops, or the port is lost); returns its frames.
  std::vector<kline::Frame> GatherAnswer();
  Answer Finish(Answer answer);

  EventLoop& loop_;
  RunnerSettings settings_;
  session::LinkAbilities abilities_;
  int selected_ = -1;
  bool stop_ = false;
  bool lost_ = false;
  std::string lost_reason_;
  std::uint64_t activity_ = 0;  // counts line activity
  EventLoop::Clock::time_point last_activity_{};
  std::optional<session::WakeResult> last_wake_;
  session::Link* link_ = nullptr;
  session::Session session_;
};

}  // namespace headless
