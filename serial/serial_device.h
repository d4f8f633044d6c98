#pragma once
// The device seam: what the serial component TComm32 needs of a serial
// device. Implementations: the POSIX termios device (posix_serial_device.h),
// the simulated K-line (sim/), and test fakes.
//
// Threads. Open, Close, SetBreak and SetModemOutputs run on the window thread.
// Read runs on the component's reader thread only, Write on its writer thread
// (or on the window thread while the writer is idle: never two at once),
// ReadModemInputs on the reader thread (and once on the window thread right
// after Open, before the threads start). Cancel may be called from any
// thread and must wake a blocked Read or Write at once. Close is called only
// after both threads have ended.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serial/link_settings.h"

namespace serial {

// Why an open failed; TComm32 turns each into its own message.
enum class OpenFailure {
  kNone,
  kCannotOpen,      // missing, busy (held by another program), access refused
  kNotCommDevice,   // not a character device / not a tty
  kSettingsRefused  // the driver refuses the rate or framing
};

struct OpenResult {
  OpenResult() = default;
  OpenResult(OpenFailure why, int error, std::string more = {})
      : failure(why), os_error(error), detail(std::move(more)) {}

  OpenFailure failure = OpenFailure::kNone;
  int os_error = 0;  // errno behind the failure, 0 when none
  // What the device can tell the operator beyond the system's reason: a
  // hint for the usual causes (the group that owns the node, "another
  // program holds the port") or the programs that hold it. TComm32 puts it
  // on the error box's second line after the device and the reason, or alone
  // when it names the device itself (OpenFailureDetail); empty when there is
  // nothing to add.
  std::string detail;
  [[nodiscard]] bool ok() const { return failure == OpenFailure::kNone; }
};

// What one wake of the reader brought.
struct ReadResult {
  enum class Status {
    kOk,         // bytes and/or conditions below
    kCancelled,  // Cancel() was called
    kGone        // the device went away (hang-up, EIO): the reader stops
  };
  Status status = Status::kOk;
  // One chunk: the bytes up to the first gap of more than 1 ms, at most the
  // requested maximum. May be empty when only conditions arrived.
  std::vector<std::uint8_t> bytes;
  // line_event bits the device saw (break, error, modem changes, 80 % full);
  // the event character and transmit-empty are found by TComm32 itself.
  std::uint32_t events = 0;
  std::uint32_t error_flags = 0;  // line_error bits, with line_event::kError
  int os_error = 0;
};

enum class WriteStatus { kOk, kCancelled, kGone };

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  [[nodiscard]] virtual OpenResult Open(const LinkSettings& settings) = 0;
  virtual void Close() = 0;

  // Blocks (without spinning) until at least one byte or one line condition
  // has arrived, then gathers bytes until no further byte comes within 1 ms
  // or `max_bytes` are read.
  virtual ReadResult Read(std::size_t max_bytes) = 0;

  // Puts all bytes on the line, one after the other, and returns once they
  // have left the device (as far as the device can tell).
  virtual WriteStatus Write(const std::uint8_t* data, std::size_t count) = 0;

  // Wakes Read and Write; both return kCancelled until the next Open.
  virtual void Cancel() = 0;

  // The component announces, on the window thread, a call its other threads
  // are about to make: ReaderStarting right after Open, before the reader's
  // first Read, and again when it lets a paused reader go on; WriteQueued for
  // each queued write, before the writer can take it (it is handed to Write
  // unless the port closes first or WritesDropped takes it back). A device on
  // simulated time holds its clock until that call comes; a real device has
  // nothing to do.
  virtual void ReaderStarting() {}
  virtual void WriteQueued() {}
  // `count` queued writes were dropped before the writer took them.
  virtual void WritesDropped(std::size_t /*count*/) {}
  // The reader thread tells that it waits for the window thread, not in
  // Read, until ReaderStarting announces it again (a device on simulated time
  // lets its clock move meanwhile).
  virtual void ReaderPausing() {}

  // Break state of the transmit line: on = space (K-line low).
  [[nodiscard]] virtual bool SetBreak(bool on) = 0;
  [[nodiscard]] virtual bool SetModemOutputs(bool dtr, bool rts) = 0;
  virtual ModemInputs ReadModemInputs() = 0;

  // Other programs that have this device open, as the operator's line
  // ("/dev/ttyUSB0 is also open in cat (pid 812)"); empty when none or when
  // the device cannot tell. Window thread; may take a few milliseconds, so
  // it is asked only when the line gives reason to.
  [[nodiscard]] virtual std::string OtherHolders() { return {}; }
  // After the last OtherHolders found none: what it could not look at, as
  // the operator's line ("the open files of 12 processes of other users
  // could not be read: ..."); empty when it saw everything or cannot tell.
  // Window thread.
  [[nodiscard]] virtual std::string UncheckedHolders() { return {}; }
  // What the operator knows this device as: its path ("/dev/ttyUSB0") or
  // "simulated ECU (default)". Any thread; fixed for the device's life.
  [[nodiscard]] virtual std::string Describe() const { return {}; }

  // The rate the driver reports it set at the last open (drivers round it,
  // 10416 for 10400); 0 when the device does not say.
  [[nodiscard]] virtual std::uint32_t RateReadBack() { return 0; }
};

// Turns the component's CommPort name ("\\.\COM2") into a device.
class DeviceProvider {
 public:
  virtual ~DeviceProvider() = default;
  // nullptr when the name stands for no device (open fails with
  // "Error opening com port").
  virtual std::unique_ptr<SerialDevice> DeviceFor(std::string_view comm_port) = 0;
};

// "\\.\COM12" -> 12; also accepts "COM12". Anything else (no digits, a minus
// sign, junk after the digits, overflow) -> -1.
[[nodiscard]] int ComPortNumber(std::string_view comm_port);

// The system's words for a device's os_error (errno on POSIX, a Win32 error
// code on Windows), without a trailing full stop or line break. Defined by
// the system's device backend.
[[nodiscard]] std::string DeviceErrorText(int os_error);

}  // namespace serial
