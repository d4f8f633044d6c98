#pragma once
// The serial device on Windows: "\\.\COMn", a UART or a USB adapter's
// virtual COM port, with the K-line interface on it.
//
// - Open is exclusive (CreateFile without sharing) and overlapped, so that
//   the reader, the writer and the window thread never block each other.
//   The DCB gets the rate as a plain number, the framing, binary mode, no
//   parity check, no flow control unless asked, NUL bytes kept, the error
//   character off and fAbortOnError off (a line error stops nothing); DTR on,
//   RTS off. The driver's refusal of the DCB is SetCommState's failure: the
//   rate is not read back (Wine, for one, reads standard rates only).
// - Read timing is the driver's: an interval timeout of 1 ms and no total
//   timeout, so a read waits for its first byte without limit and ends at the
//   first gap. Line conditions come from WaitCommEvent (break, line errors,
//   transmit empty, the modem inputs, ring, the event character, 80 % full),
//   the error flags from ClearCommError. Both stay pending across Read calls
//   and are waited for together with the cancel event: no wait ever ends on
//   a timeout of ours.
// - A device that goes away (an I/O call fails for any other reason than our
//   cancel) makes Read and Write answer kGone; the handle is released at once
//   so that a replugged adapter gets its COM name back.
// - Failed opens map the failing call and its Win32 error to one of the
//   component's failures through one table (Win32OpenFailure).
// - Close puts the port's DCB (all but the DTR and RTS controls, which stay
//   as they are) and its timeouts back as the open found them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "serial/serial_device.h"

namespace serial {

class Win32SerialDevice : public SerialDevice {
 public:
  // `path` as CreateFile takes it, e.g. "\\.\COM2".
  explicit Win32SerialDevice(std::string path);
  ~Win32SerialDevice() override;
  Win32SerialDevice(const Win32SerialDevice&) = delete;
  Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

  [[nodiscard]] OpenResult Open(const LinkSettings& settings) override;
  void Close() override;
  ReadResult Read(std::size_t max_bytes) override;
  WriteStatus Write(const std::uint8_t* data, std::size_t count) override;
  void Cancel() override;
  [[nodiscard]] bool SetBreak(bool on) override;
  [[nodiscard]] bool SetModemOutputs(bool dtr, bool rts) override;
  ModemInputs ReadModemInputs() override;

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  struct Io;  // the Win32 handles, events and overlapped structures

  void MarkGone();
  void CloseAfterHangup();
  void ReleaseHandle(bool restore);  // exclusive lock held; `restore`: the open's settings put back

  const std::string path_;
  std::unique_ptr<Io> io_;
  // The port handle is used by the reader, the writer and the window thread
  // under a shared lock; releasing it takes the lock exclusively.
  std::shared_mutex handle_mutex_;
  std::atomic<bool> gone_{false};
};

// The open's Win32 calls, in the order the open makes them.
enum class Win32OpenStep { kCreateFile, kFileType, kGetCommState, kSetCommTimeouts, kSetCommState };

// What a failed call of the open means: "no such port, busy, access refused"
// for CreateFile, "not a comm device" for a handle that is no serial port,
// "settings refused" when the driver will not take the DCB.
[[nodiscard]] OpenFailure Win32OpenFailure(Win32OpenStep step, std::uint32_t win32_error);

// "\\.\COMn" (or "COMn") opens that very COM port: on Windows the port number
// is the device's own name. Numbers below 1 and other names give no device.
class Win32DeviceProvider : public DeviceProvider {
 public:
  std::unique_ptr<SerialDevice> DeviceFor(std::string_view comm_port) override;
  // "\\.\COM12" for 12; empty for numbers below 1.
  [[nodiscard]] static std::string PathFor(int port_number);
};

}  // namespace serial
