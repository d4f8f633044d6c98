#pragma once
// A session's decoded values as they come: each frame the ECU sends is
// decoded against the request it answers, as soon as the frame is complete,
// and its value records go to the listeners. A watch is made only while
// something shows or logs the values (the Values window, the CSV value log),
// so that a session nobody watches decodes nothing.
//
// Runs on the session's thread, inside the session's FrameReceived.

#include <functional>
#include <span>
#include <vector>

#include "decode/decoder.h"
#include "kline/frame.h"
#include "session/session.h"
#include "values/exchange_values.h"
#include "values/value_record.h"

namespace values {

// What one frame gave: its records, the frame, and the request it answers
// (nullptr when that is no frame).
struct FrameValues {
  std::span<const ValueRecord> records;
  const kline::Frame& frame;
  const kline::Frame* request;
};

class ValueWatch final : public session::SessionEvents {
 public:
  explicit ValueWatch(session::Session& session, const decode::DecodeOptions& options = {});
  ~ValueWatch() override;
  ValueWatch(const ValueWatch&) = delete;
  ValueWatch& operator=(const ValueWatch&) = delete;

  using Listener = std::function<void(const FrameValues& values)>;
  // Returns a number for RemoveListener. Neither adds nor removes inside a
  // listener.
  int AddListener(Listener listener);
  void RemoveListener(int id);
  [[nodiscard]] bool HasListeners() const { return !listeners_.empty(); }
  [[nodiscard]] std::uint64_t Frames() const { return frames_; }

  void FrameReceived(const session::Exchange& exchange, const kline::Frame& frame) override;

 private:
  session::Session& session_;
  decode::DecodeOptions options_;
  std::vector<std::pair<int, Listener>> listeners_;
  int next_id_ = 0;
  std::uint64_t frames_ = 0;
  // The request of the exchange the last frame belonged to, parsed once.
  std::vector<std::uint8_t> request_bytes_;
  std::optional<kline::Frame> request_;
  std::vector<ValueRecord> records_;
};

}  // namespace values
