#pragma once
// An in-process K-line behind a dumb K-line interface, with one simulated ECU
// on it. The tester reaches it through SimDevice (sim_device.h), the same
// device seam the POSIX serial device implements.
//
// What the tester sees:
// - Every byte it writes comes back as an echo at the byte time of the
//   configured rate (10 bit times: 0.96 ms at 10400 baud); Write returns once
//   its bytes have left.
// - Its own break comes back as a real UART on an echoing interface sees it:
//   when the line comes up again, one 00 byte with a break and a framing
//   error (a framing error alone for a low shorter than a byte).
// - Read hands out the bytes whose arrival time has passed, gathered into one
//   chunk while the simulated arrival times lie no more than 1 ms apart, so
//   chunking follows the line, not the scheduler. A break or framing-error
//   byte comes in a chunk of its own.
//
// No thread of its own: the ECU's answers are computed as time passes in the
// calls (Read waits, without spinning, for the next due byte or ECU deadline)
// and stamped with the arrival times the ECU's timing gives them.
//
// Time comes from a LineClock (sim_time.h): the steady clock unless another
// is given. Every wait of the line (the 1 ms chunk gap in Read, due bytes,
// ECU deadlines, Write draining, the break waiting for the bytes to leave)
// goes through it, and the line tells it which threads work the line: the
// reader from its first Read until a Read ends it, the writer for the length
// of each Write, each announced beforehand by the serial component
// (ReaderStarting, WriteQueued).
//
// Thread-safe: the device calls (one reader, one writer, the window thread),
// the fault setters and the inspection calls may come from any threads.
//
// Setting the break waits until the bytes being written have left, as the
// POSIX driver does.
//
// The ECU hears the tester's bytes only at its own rate and framing (10400
// 8N1, within 3 %); bytes written while the break holds the line low do not
// leave; bytes that arrive while no device is open are lost, as on a port.
//
// A pulled cable makes Read and Write of the open device return kGone; a new
// Open fails with kCannotOpen until the cable is back (SetCablePulled(false)).
//
// Behind an adapter chip (the constructor with a ChipProfile) the tester's
// port reaches the chip, not the K-line: no echo, no break on the K-line, the
// chip's rate (its profile's) instead of the ECU's, and the answers are the
// chip's text (sim/elm327_chip.h). The chip works the K-line and the ECU
// hears it; the trace records the chip's bytes and edges (Source::kAdapter)
// and the ECU's, not the tester's text. At another rate than the chip's the
// chip hears nothing and the tester gets each byte of the chip's output with
// its top bit set, as garbled as a UART at the wrong rate makes it. A pulled
// cable is the tester's cable to the chip: the chip and the ECU go on.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial_device.h"
#include "sim/chip_profile.h"
#include "sim/ecu_profile.h"
#include "sim/elm327_chip.h"
#include "sim/line_trace.h"
#include "sim/sim_time.h"
#include "sim/simulated_ecu.h"

namespace sim {

class SimDevice;

class SimulatedLine : private ChipWiring {
 public:
  // `clock` must outlive the line.
  explicit SimulatedLine(EcuProfile profile = DefaultProfile(), LineClock& clock = SteadyLineClock());
  // The ECU behind an adapter chip, powered on now.
  SimulatedLine(EcuProfile profile, ChipProfile chip, LineClock& clock = SteadyLineClock());
  ~SimulatedLine() override;
  SimulatedLine(const SimulatedLine&) = delete;
  SimulatedLine& operator=(const SimulatedLine&) = delete;

  // Inspection. Trace, Counters and EcuState first let the ECU catch up with
  // the clock, so they show what has happened by now even while nobody reads.
  [[nodiscard]] std::vector<TraceEntry> Trace();  // in time order
  void ClearTrace();
  [[nodiscard]] LineCounters Counters();
  // The ECU's state now (it falls asleep P3 max after the last traffic).
  [[nodiscard]] SimulatedEcu::State EcuState();
  [[nodiscard]] EcuProfile Profile() const;
  // The ECU's trouble codes now (fewer than its profile's once cleared).
  [[nodiscard]] std::vector<TroubleCode> Codes() const;
  [[nodiscard]] bool IsOpen() const;
  [[nodiscard]] Duration ByteTime() const;  // at the rate of the last open
  [[nodiscard]] Time Now() const { return clock_.Now(); }
  // The adapter chip in front of the ECU, if any.
  [[nodiscard]] std::optional<ChipProfile> Chip() const;
  // "simulated ECU (default)", "simulated ELM327 v1.5 (elm327) with ECU (default)".
  [[nodiscard]] std::string Describe() const;

  // Changes the ECU's profile at run time (bit time, P1, P2, P3 max ...).
  void Configure(const std::function<void(EcuProfile&)>& change);

  // Faults.
  void SetSilent(bool silent);
  void SetSyncByte(std::uint8_t sync);                    // 55 is right
  void SetBytesBetweenFrames(std::vector<std::uint8_t> bytes);  // sent 3 ms after each ECU frame
  // Bytes that reach the tester now, `spacing` apart (0: all at once, as an
  // adapter's batch). The ECU does not hear them.
  void InjectBytes(const std::vector<std::uint8_t>& bytes, Duration spacing = Duration::zero());
  // `count` bytes 00 01 02 ... FF 00 ..., e.g. more than one chunk's worth
  // without a 1 ms pause.
  void InjectBurst(std::size_t count, Duration spacing = Duration::zero());
  // One byte received with a framing error (kError, line_error::kFrame).
  void InjectFramingError(std::uint8_t value);
  // The interface unplugged: the open device's Read and Write return kGone
  // (the component hangs up), bytes on their way are lost, the ECU loses the
  // tester and goes back to sleep. Opens fail with kCannotOpen until the cable
  // is back; the device held meanwhile must be closed and opened again.
  void SetCablePulled(bool pulled);

  // The adapter chip's own faults (nothing without a chip).
  void SetChipFault(ChipFault fault);

  // How many trace entries are kept (the oldest go first).
  void SetTraceCapacity(std::size_t entries);

 private:
  friend class SimDevice;

  struct Arrival {
    Time time;
    std::uint8_t value;
    std::uint32_t events;  // line_event bits, 0 for a plain byte
    std::uint32_t errors;  // line_error bits
  };
  struct HeardByte {
    Time start;
    Time end;
    std::uint8_t value;
  };

  // Device side, `owner` is the SimDevice.
  [[nodiscard]] serial::OpenResult Open(const void* owner, const serial::LinkSettings& settings);
  void Close(const void* owner);
  serial::ReadResult Read(const void* owner, std::size_t max_bytes);
  serial::WriteStatus Write(const void* owner, const std::uint8_t* data, std::size_t count);
  void Cancel(const void* owner);
  void ReaderStarting(const void* owner);
  void ReaderPausing(const void* owner);
  void WriteQueued(const void* owner);
  void WritesDropped(const void* owner, std::size_t count);
  [[nodiscard]] bool SetBreak(const void* owner, bool on);
  bool IsOwner(const void* owner) const;

  // Under mu_.
  void AdvanceTo(Time now);
  [[nodiscard]] Time NextDue() const;
  void WaitUntil(std::unique_lock<std::mutex>& lock, Time t);
  void Notify();
  void HoldForWriter();
  void ForgetExpected();
  void Deliver(const Arrival& a);
  void Record(const TraceEntry& e);
  void OnEcuFrame(const std::vector<TimedByte>& frame);
  void BreakLine(bool on, Time now, bool deliver);
  [[nodiscard]] std::optional<serial::ReadResult::Status> Stopped(const void* owner) const;
  // ChipWiring, under mu_.
  void ToTester(Time arrival, std::uint8_t value) override;
  void ToKLine(const KLineEvent& event) override;
  void CancelKLine(Time now) override;
  void FeedEcu(const KLineEvent& event);

  LineClock& clock_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  // The clock holds its time for the component's reader until its first Read,
  // and for its writer while writes are queued and no Write runs.
  bool reader_expected_ = false;
  int writes_queued_ = 0;
  bool writer_inside_ = false;
  bool holding_for_writer_ = false;
  Time ignition_;
  SimulatedEcu ecu_;
  std::unique_ptr<Elm327Chip> chip_;   // null: a dumb K-line interface
  std::deque<KLineEvent> chip_kline_;  // the chip's K-line events, by time
  bool chip_low_ = false;              // the chip holds the K-line low

  std::deque<Arrival> rx_;           // for the tester's reader, by time
  std::deque<HeardByte> to_ecu_;     // the tester's bytes the ECU (or the chip) has yet to hear, by end
  std::deque<TraceEntry> trace_;
  std::size_t trace_capacity_ = 1U << 18;
  LineCounters counters_;
  std::vector<std::uint8_t> between_frames_;

  const void* owner_ = nullptr;
  bool cancelled_ = false;
  bool pulled_ = false;
  bool ecu_understands_ = true;  // the tester's rate and framing match the ECU's (or the chip's)
  Duration byte_time_;
  Time tx_free_;
  bool break_on_ = false;
  Time break_since_;
};

}  // namespace sim
