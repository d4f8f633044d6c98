#pragma once
// One simulated ECU on the K-line. It sees only what a real one sees: the
// levels the tester puts on the line (break on and off) and the bytes the
// tester sends, each with its time; it decodes the wake-up patterns from the
// edge timing and frames requests by the pause after their last byte.
//
// The ECU is driven by the line in time order (OnEdge, OnByte, and OnDeadline
// whenever Deadline() is due); it never reads a clock itself, so its answers
// are stamped with times derived from what it heard, not from when it ran.
// Not thread-safe: the line calls it under its own lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "sim/diagnostic_memory.h"
#include "sim/diagnostic_services.h"
#include "sim/ecu_profile.h"
#include "sim/sim_time.h"

namespace sim {

// A byte the ECU puts on the line: when its start bit begins.
struct TimedByte {
  Time start;
  std::uint8_t value;
};

class SimulatedEcu {
 public:
  enum class State {
    kAsleep,
    kWakePattern,     // a low pulse began after idle: fast init or 5-baud address
    kKeyBytes,        // sync and key bytes sent, waiting for the inverted KW2
    kAwaitStartComm,  // fast init pattern seen, waiting for StartCommunication
    kSession          // awake, answering requests
  };

  // `send` puts one frame of the ECU's bytes on the line.
  using Sender = std::function<void(const std::vector<TimedByte>& frame)>;

  SimulatedEcu(EcuProfile profile, Time ignition, Sender send);

  void OnEdge(Time t, bool high);
  // A complete byte from the tester: start bit at `start`, stop bit done at `end`.
  void OnByte(Time start, Time end, std::uint8_t value);
  [[nodiscard]] std::optional<Time> Deadline() const;
  void OnDeadline(Time t);

  // Back to sleep (the cable was pulled, the power cycled).
  void Reset();

  [[nodiscard]] State state() const { return state_; }
  EcuProfile& profile() { return profile_; }
  [[nodiscard]] const EcuProfile& profile() const { return profile_; }
  [[nodiscard]] Duration ByteTime() const;
  // Its trouble codes now (they outlive Reset: the ECU keeps them unpowered).
  [[nodiscard]] const DiagnosticMemory& memory() const { return memory_; }

  // Faults.
  bool silent = false;             // hears everything, answers nothing
  std::uint8_t sync_byte = 0x55;   // another value: a wrong sync

 private:
  struct Frame {
    bool kwp_format = false;
    std::vector<std::uint8_t> data;  // service id and parameters
  };

  void StartPattern(Time t);
  void UpdatePatternDeadlines();
  void FinishFiveBaud();
  void FinishGroup();
  void ReplayGroup();
  [[nodiscard]] std::optional<Frame> FindFrame() const;
  [[nodiscard]] Reply Answer(const Frame& f);
  // Sends one frame from `first_start`; returns when its last byte ends.
  Time SendFrame(Time first_start, const std::vector<std::uint8_t>& bytes, double gap_ms);
  void Sleep();

  EcuProfile profile_;
  Time ignition_;
  Sender send_;
  DiagnosticMemory memory_;
  State state_ = State::kAsleep;

  Time last_activity_;    // last edge or byte on the line, either side
  Time last_ecu_end_;     // end of the ECU's last frame
  bool line_high_ = true;

  // Wake-up pattern.
  Time fall_;
  Time first_rise_;
  std::vector<Duration> edges_;  // offsets from fall_, rising and falling in turn
  bool fast_candidate_ = false;
  std::optional<Time> five_deadline_;
  std::optional<Time> fast_deadline_;

  // 5-baud handshake.
  Time kw2_end_;

  // Request being received.
  std::vector<std::uint8_t> group_;
  Time group_end_;
  bool group_ok_ = true;

  // Replay: which of a request's recorded replies comes next.
  std::map<const void*, std::size_t> replay_turns_;
};

// The line-level decoding of a 5-baud address byte: the edge offsets from the
// falling edge of the start bit (rising first, line high after the last).
// Finds the bit time near `expected_ms` (within `tolerance`) at which every
// edge lies on a bit boundary, and the byte those edges spell.
struct FiveBaudDecode {
  double bit_ms = 0;
  std::uint8_t value = 0;
  int last_boundary = 0;  // bit boundary of the last edge (9: the start of the stop bit)
};
[[nodiscard]] std::optional<FiveBaudDecode> DecodeFiveBaud(const std::vector<double>& edge_ms,
                                                           double expected_ms, double tolerance);

// One byte on the line (start bit, 8 data bits, stop bit) at `baud`.
[[nodiscard]] Duration ByteTimeAt(std::uint32_t baud);

}  // namespace sim
