#pragma once
// The serial device on a POSIX tty (Linux): a UART, a USB adapter or a
// pseudo-terminal. The K-line interface hangs on such a port.
//
// - Open is exclusive (flock for everyone, TIOCEXCL too, which root bypasses,
//   and no other process may have the tty open already: one that reads
//   without locking would take our bytes; serial/port_holders.h),
//   raw 8-bit clean, no flow control unless asked, the rate set as a plain
//   number and read back (within 2 %), DTR kept at close (HUPCL off).
// - Close puts the tty's settings back as the open found them (modes,
//   control characters, rate; all but HUPCL), so that a terminal or a
//   console opened by mistake is not left raw.
// - Read blocks in poll() on the tty and an eventfd (Cancel), then gathers
//   bytes until 1 ms passes without one. Breaks and framing/parity errors are
//   marked by the tty layer and decoded (serial/marked_input.h); overruns are
//   reported where the driver counts them (TIOCGICOUNT).
// - Changes of the modem inputs are not watched: the only kernel wait for them
//   (TIOCMIWAIT) cannot be woken for shutdown, and K-line cables do not drive
//   them. ReadModemInputs reads their state when a report is made.
// - A hang-up (adapter pulled, pty master closed) makes Read and Write answer
//   kGone with the errno (EIO when the tty said none); the tty is closed at
//   once so that a replugged adapter comes back under its old name.
// - A failed open tells the errno and, for the common causes, a hint: no
//   permission names the group that owns the node, busy says that another
//   program holds the port.
// - Close drops what is still queued for sending: the line stops at once.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "serial/marked_input.h"
#include "serial/posix_system_calls.h"
#include "serial/serial_device.h"
#include "serial/termios2_linux.h"

namespace serial {

class LinuxSerialDevice : public SerialDevice {
 public:
  // `calls`: the system calls on the tty; tests pass their own. `clock`
  // bounds the wait for the driver's queue to drain; it must outlive the
  // device.
  explicit LinuxSerialDevice(std::string path, PosixSystemCalls& calls = SystemCalls(),
                             const core::MonotonicClock& clock = core::SteadyClock());
  ~LinuxSerialDevice() override;
  LinuxSerialDevice(const LinuxSerialDevice&) = delete;
  LinuxSerialDevice& operator=(const LinuxSerialDevice&) = delete;

  [[nodiscard]] OpenResult Open(const LinkSettings& settings) override;
  void Close() override;
  ReadResult Read(std::size_t max_bytes) override;
  WriteStatus Write(const std::uint8_t* data, std::size_t count) override;
  void Cancel() override;
  [[nodiscard]] bool SetBreak(bool on) override;
  [[nodiscard]] bool SetModemOutputs(bool dtr, bool rts) override;
  ModemInputs ReadModemInputs() override;
  [[nodiscard]] std::string OtherHolders() override;
  [[nodiscard]] std::string UncheckedHolders() override;
  [[nodiscard]] std::uint32_t RateReadBack() override { return rate_read_back_; }

  [[nodiscard]] std::string Describe() const override { return path_; }

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  enum class Wait { kReady, kTimeout, kWoken, kFailed };
  Wait WaitFor(short events, int timeout_us, short& revents);
  // Read's steps: bytes read, try again, the gap passed, Cancel, hang-up.
  enum class ReadStep { kRead, kRetry, kTimeout, kStopped, kHungUp };
  ReadStep ReadWhenReady(int timeout_us, std::size_t max_bytes, MarkedInput& in, int& os_error);
  ReadStep WaitForFirstBytes(std::size_t max_bytes, MarkedInput& in, int& os_error);
  ReadStep GatherChunk(std::size_t max_bytes, MarkedInput& in, int& os_error);
  WriteStatus WaitUntilSent(std::size_t count);
  void MarkGone(int os_error);
  void CloseAfterHangup();
  void OverrunsSinceLastLook(ReadResult& result);

  const std::string path_;
  PosixSystemCalls& calls_;
  const core::MonotonicClock& clock_;
  int wake_fd_ = -1;  // eventfd, lives as long as the device
  int wake_errno_ = 0;

  // fd_ is used by the reader, the writer and the window thread under a shared
  // lock; closing it (window thread, or a hang-up) takes it exclusively.
  std::shared_mutex fd_mutex_;
  int fd_ = -1;
  std::atomic<bool> gone_{false};
  std::atomic<int> gone_errno_{0};  // why, for the reads after the hang-up

  // Per open; touched by the reader only (and by Open before it starts).
  MarkedInputDecoder decoder_{0};
  bool counts_overruns_ = false;
  std::uint32_t overruns_seen_ = 0;
  std::uint32_t buffer_overruns_seen_ = 0;

  std::uint32_t baud_ = 0;
  std::uint32_t rate_read_back_ = 0;
  std::uint32_t bits_per_byte_ = 10;
  bool restore_serial_flags_ = false;
  int original_serial_flags_ = 0;
  bool restore_settings_ = false;  // the tty's settings as the open found them
  termios2::Saved original_settings_;
  int unchecked_holders_ = 0;  // of the last OtherHolders (window thread)
};

// Turns "\\.\COMn" into a tty: /dev/ttyS(n-1) unless an override names
// another path for n (the program's --port N=PATH). Numbers below 1 and
// names that are no COM name give no device.
class LinuxDeviceProvider : public DeviceProvider {
 public:
  LinuxDeviceProvider() = default;
  explicit LinuxDeviceProvider(std::map<int, std::string> overrides);

  void SetPath(int port_number, std::string path);
  // The tty for a port number; empty for numbers below 1.
  [[nodiscard]] std::string PathFor(int port_number) const;

  std::unique_ptr<SerialDevice> DeviceFor(std::string_view comm_port) override;

 private:
  std::map<int, std::string> overrides_;
};

}  // namespace serial
