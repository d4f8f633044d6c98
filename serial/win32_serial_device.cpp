#include "serial/win32_serial_device.h"

// After the tester's headers: windows.h defines SETDTR, SETBREAK ... as macros.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace serial {

namespace {

// One read asks for at most this much; TComm32 asks for the same.
constexpr DWORD kReadBuffer = 32768;

// Every line condition the component reports. Transmit-empty and the event
// character are also found by TComm32 itself (from the writer and from the
// bytes); the driver's reports of them are passed on all the same.
constexpr DWORD kEventMask = EV_RXFLAG | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK |
                             EV_ERR | EV_RING | EV_PERR | EV_RX80FULL;

struct EventBit {
  DWORD win32;
  std::uint32_t ours;
};
constexpr EventBit kEvents[] = {
    {EV_RXFLAG, line_event::kEventChar}, {EV_TXEMPTY, line_event::kTxEmpty},
    {EV_CTS, line_event::kCts},          {EV_DSR, line_event::kDsr},
    {EV_RLSD, line_event::kRlsd},        {EV_BREAK, line_event::kBreak},
    {EV_ERR, line_event::kError},        {EV_RING, line_event::kRing},
    {EV_PERR, line_event::kPrinterError}, {EV_RX80FULL, line_event::kRx80Full},
};

constexpr EventBit kErrors[] = {
    {CE_RXOVER, line_error::kRxOver}, {CE_OVERRUN, line_error::kOverrun},
    {CE_RXPARITY, line_error::kParity}, {CE_FRAME, line_error::kFrame},
    {CE_BREAK, line_error::kBreak},
};

std::uint32_t Translate(DWORD bits, const EventBit* table, std::size_t rows) {
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    if (bits & table[i].win32) out |= table[i].ours;
  }
  return out;
}

// One row per failure the open can meet; the first row whose step matches
// and whose error matches (0: any error) decides.
struct OpenErrorRow {
  Win32OpenStep step;
  DWORD error;
  OpenFailure failure;
};
constexpr OpenErrorRow kOpenErrors[] = {
    // No such port (ERROR_FILE_NOT_FOUND), held by another program
    // (ERROR_ACCESS_DENIED: the open asks for no sharing), no right: all the
    // same to the operator.
    {Win32OpenStep::kCreateFile, 0, OpenFailure::kCannotOpen},
    // A disk file, a pipe, a console: no serial port behind the handle.
    {Win32OpenStep::kFileType, 0, OpenFailure::kNotCommDevice},
    {Win32OpenStep::kGetCommState, 0, OpenFailure::kNotCommDevice},
    {Win32OpenStep::kSetCommTimeouts, 0, OpenFailure::kNotCommDevice},
    // The driver refuses the rate or the framing; a device that fails the
    // call for another reason cannot be used either.
    {Win32OpenStep::kSetCommState, 0, OpenFailure::kSettingsRefused},
};

BYTE ByteSizeBits(TBytesize size) {
  switch (size) {
    case TBytesize::sz_4:
      return 4;
    case TBytesize::sz_5:
      return 5;
    case TBytesize::sz_6:
      return 6;
    case TBytesize::sz_7:
      return 7;
    case TBytesize::sz_8:
      return 8;
  }
  return 8;
}

BYTE ParityCode(TParity parity) {
  switch (parity) {
    case TParity::pNone:
      return NOPARITY;
    case TParity::pOdd:
      return ODDPARITY;
    case TParity::pEven:
      return EVENPARITY;
    case TParity::pMark:
      return MARKPARITY;
    case TParity::pSpace:
      return SPACEPARITY;
  }
  return NOPARITY;
}

BYTE StopBitsCode(TStopBits stop) {
  switch (stop) {
    case TStopBits::sb1_0:
      return ONESTOPBIT;
    case TStopBits::sb1_5:
      return ONE5STOPBITS;
    case TStopBits::sb2_0:
      return TWOSTOPBITS;
  }
  return ONESTOPBIT;
}

void ApplySettings(DCB& dcb, const LinkSettings& s) {
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = s.baud_rate;
  dcb.ByteSize = ByteSizeBits(s.byte_size);
  dcb.Parity = ParityCode(s.parity);
  dcb.StopBits = StopBitsCode(s.stop_bits);
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;  // parity is sent as asked, but not tested: no byte is replaced
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;  // NUL bytes are data (the event character, the break echo)
  dcb.fAbortOnError = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  const bool hardware = s.flow_control == TFlowControl::fcHardware;
  dcb.fOutxCtsFlow = hardware ? TRUE : FALSE;
  dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
  const bool software = s.flow_control == TFlowControl::fcSoftware;
  dcb.fOutX = software ? TRUE : FALSE;
  dcb.fInX = software ? TRUE : FALSE;
  dcb.fTXContinueOnXoff = TRUE;
}

HANDLE NewManualEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

}  // namespace

OpenFailure Win32OpenFailure(Win32OpenStep step, std::uint32_t win32_error) {
  for (const OpenErrorRow& row : kOpenErrors) {
    if (row.step == step && (row.error == 0 || row.error == win32_error)) return row.failure;
  }
  return OpenFailure::kCannotOpen;
}

struct Win32SerialDevice::Io {
  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE cancel = nullptr;  // manual reset: set by Cancel, reset by Open

  // The reader's two operations, each pending until it completes.
  OVERLAPPED read{};
  bool read_pending = false;
  DWORD read_size = 0;
  std::vector<std::uint8_t> read_buffer = std::vector<std::uint8_t>(kReadBuffer);
  OVERLAPPED event{};
  bool event_pending = false;
  bool events_watched = true;  // false once the driver refused the event wait
  DWORD event_mask = 0;

  // The writer's.
  OVERLAPPED write{};

  DWORD create_error = 0;

  // The port's settings as the open found them, put back at the close.
  bool saved = false;
  DCB original_dcb{};
  COMMTIMEOUTS original_timeouts{};

  Io() {
    cancel = NewManualEvent();
    read.hEvent = NewManualEvent();
    event.hEvent = NewManualEvent();
    write.hEvent = NewManualEvent();
    if (!cancel || !read.hEvent || !event.hEvent || !write.hEvent) create_error = GetLastError();
  }
  ~Io() {
    for (HANDLE h : {cancel, read.hEvent, event.hEvent, write.hEvent}) {
      if (h) CloseHandle(h);
    }
  }
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  [[nodiscard]] bool Cancelled() const { return WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0; }

  // Cancels one pending operation and waits until the driver has let go of
  // its OVERLAPPED and buffer.
  void Abort(OVERLAPPED& ov, bool& pending) {
    if (!pending) return;
    CancelIoEx(port, &ov);
    DWORD ignored = 0;
    GetOverlappedResult(port, &ov, &ignored, TRUE);
    pending = false;
  }
};

Win32SerialDevice::Win32SerialDevice(std::string path)
    : path_(std::move(path)), io_(std::make_unique<Io>()) {}

Win32SerialDevice::~Win32SerialDevice() { Close(); }

OpenResult Win32SerialDevice::Open(const LinkSettings& settings) {
  Io& io = *io_;
  if (io.create_error != 0) return {OpenFailure::kCannotOpen, static_cast<int>(io.create_error)};
  {
    std::shared_lock lock(handle_mutex_);
    if (io.port != INVALID_HANDLE_VALUE) return {OpenFailure::kCannotOpen, ERROR_BUSY};
  }
  ResetEvent(io.cancel);  // this open starts with nothing signalled
  gone_.store(false);

  HANDLE port = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return {Win32OpenFailure(Win32OpenStep::kCreateFile, e), static_cast<int>(e)};
  }
  auto fail = [port](Win32OpenStep step, DWORD e) {
    CloseHandle(port);
    return OpenResult{Win32OpenFailure(step, e), static_cast<int>(e)};
  };
  if (GetFileType(port) != FILE_TYPE_CHAR) return fail(Win32OpenStep::kFileType, ERROR_INVALID_HANDLE);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) return fail(Win32OpenStep::kGetCommState, GetLastError());
  const DCB original_dcb = dcb;
  COMMTIMEOUTS original_timeouts{};
  const bool saved = GetCommTimeouts(port, &original_timeouts) != 0;

  // The queue sizes are requests the driver may decline; a refusal is no
  // reason not to use the port.
  (void)SetupComm(port, settings.rx_queue, settings.tx_queue);
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 1;  // a chunk ends at the first gap
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;  // the first byte is waited for without limit
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;  // writes have no timeout
  if (!SetCommTimeouts(port, &timeouts)) return fail(Win32OpenStep::kSetCommTimeouts, GetLastError());

  ApplySettings(dcb, settings);
  if (!SetCommState(port, &dcb)) return fail(Win32OpenStep::kSetCommState, GetLastError());
  (void)SetCommMask(port, kEventMask);
  // Nothing from before this open, and no error state left over.
  (void)PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  DWORD errors = 0;
  (void)ClearCommError(port, &errors, nullptr);

  std::unique_lock lock(handle_mutex_);
  io.port = port;
  io.saved = saved;
  io.original_dcb = original_dcb;
  io.original_timeouts = original_timeouts;
  io.read_pending = false;
  io.event_pending = false;
  io.events_watched = true;
  return {};
}

void Win32SerialDevice::ReleaseHandle(bool restore) {
  Io& io = *io_;
  if (io.port == INVALID_HANDLE_VALUE) return;
  io.Abort(io.read, io.read_pending);
  io.Abort(io.event, io.event_pending);
  (void)SetCommMask(io.port, 0);
  (void)PurgeComm(io.port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  if (restore && io.saved) {
    DCB dcb = io.original_dcb;
    DCB now{};
    now.DCBlength = sizeof now;
    if (GetCommState(io.port, &now)) {
      dcb.fDtrControl = now.fDtrControl;
      dcb.fRtsControl = now.fRtsControl;
    }
    (void)SetCommState(io.port, &dcb);
    (void)SetCommTimeouts(io.port, &io.original_timeouts);
  }
  io.saved = false;
  CloseHandle(io.port);
  io.port = INVALID_HANDLE_VALUE;
}

void Win32SerialDevice::Close() {
  std::unique_lock lock(handle_mutex_);
  ReleaseHandle(/*restore=*/true);
}

void Win32SerialDevice::Cancel() { SetEvent(io_->cancel); }

void Win32SerialDevice::MarkGone() {
  gone_.store(true);
  Cancel();  // wakes the other thread out of its wait
}

// Called without the shared lock. The other thread leaves its wait because
// of MarkGone, so the exclusive lock comes quickly.
void Win32SerialDevice::CloseAfterHangup() {
  std::unique_lock lock(handle_mutex_);
  ReleaseHandle(/*restore=*/false);  // the device is gone
}

ReadResult Win32SerialDevice::Read(std::size_t max_bytes) {
  Io& io = *io_;
  ReadResult result;
  auto stopped = [&] {
    result.status = gone_.load() ? ReadResult::Status::kGone : ReadResult::Status::kCancelled;
    return result;
  };
  bool hung_up = false;
  {
    std::shared_lock lock(handle_mutex_);
    if (io.port == INVALID_HANDLE_VALUE || io.Cancelled()) return stopped();

    for (;;) {
      // Keep one read and one event wait pending; the one that did not end
      // the last call is still waiting and carries on.
      if (!io.read_pending) {
        io.read_size = static_cast<DWORD>(std::clamp<std::size_t>(max_bytes, 1, kReadBuffer));
        ResetEvent(io.read.hEvent);
        if (ReadFile(io.port, io.read_buffer.data(), io.read_size, nullptr, &io.read) ||
            GetLastError() == ERROR_IO_PENDING) {
          io.read_pending = true;  // a read done at once also signals its event
        } else {
          result.os_error = static_cast<int>(GetLastError());
          hung_up = true;
          break;
        }
      }
      // A driver without line events (Wine on a pseudo-terminal, some
      // virtual ports) still moves bytes: only the reads tell that the
      // device has gone.
      if (!io.event_pending && io.events_watched) {
        io.event_mask = 0;
        ResetEvent(io.event.hEvent);
        if (WaitCommEvent(io.port, &io.event_mask, &io.event) || GetLastError() == ERROR_IO_PENDING) {
          io.event_pending = true;
        } else {
          io.events_watched = false;
        }
      }

      const HANDLE waits[] = {io.cancel, io.read.hEvent, io.event.hEvent};
      const DWORD w = WaitForMultipleObjects(io.event_pending ? 3 : 2, waits, FALSE, INFINITE);
      if (w == WAIT_OBJECT_0) return stopped();
      if (w == WAIT_FAILED) {
        result.os_error = static_cast<int>(GetLastError());
        hung_up = true;
        break;
      }

      // Take whatever is complete: bytes first, then the conditions.
      if (WaitForSingleObject(io.read.hEvent, 0) == WAIT_OBJECT_0) {
        DWORD got = 0;
        const BOOL ok = GetOverlappedResult(io.port, &io.read, &got, FALSE);
        const DWORD e = ok ? 0 : GetLastError();
        io.read_pending = false;
        result.bytes.assign(io.read_buffer.begin(), io.read_buffer.begin() + got);
        if (!ok) {
          result.os_error = static_cast<int>(e);
          hung_up = true;
          break;
        }
      }
      if (io.event_pending && WaitForSingleObject(io.event.hEvent, 0) == WAIT_OBJECT_0) {
        DWORD ignored = 0;
        const BOOL ok = GetOverlappedResult(io.port, &io.event, &ignored, FALSE);
        io.event_pending = false;
        if (!ok) {
          io.events_watched = false;
          io.event_mask = 0;
        }
        result.events = Translate(io.event_mask, kEvents, std::size(kEvents));
        if (io.event_mask & (EV_ERR | EV_BREAK)) {
          // Fetching the flags also clears the driver's error state.
          DWORD errors = 0;
          if (ClearCommError(io.port, &errors, nullptr)) {
            result.error_flags = Translate(errors, kErrors, std::size(kErrors));
            if (errors & (CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME)) {
              result.events |= line_event::kError;
            }
          }
        }
        if ((result.events & line_event::kError) == 0) result.error_flags = 0;
      }
      if (!result.bytes.empty() || result.events != 0) break;
      // A read that ended with nothing, or a wait that ended on a mask
      // change: start over.
    }
  }
  if (hung_up) {
    MarkGone();
    CloseAfterHangup();
    // Bytes that came before the device went away are delivered first; the
    // next Read reports it.
    if (result.bytes.empty() && result.events == 0) result.status = ReadResult::Status::kGone;
  }
  return result;
}

WriteStatus Win32SerialDevice::Write(const std::uint8_t* data, std::size_t count) {
  Io& io = *io_;
  WriteStatus status = WriteStatus::kOk;
  {
    std::shared_lock lock(handle_mutex_);
    auto stopped = [&] { return gone_.load() ? WriteStatus::kGone : WriteStatus::kCancelled; };
    if (io.port == INVALID_HANDLE_VALUE || io.Cancelled()) return stopped();
    std::size_t sent = 0;
    while (sent < count && status == WriteStatus::kOk) {
      const DWORD part = static_cast<DWORD>(std::min<std::size_t>(count - sent, 1u << 30));
      ResetEvent(io.write.hEvent);
      if (!WriteFile(io.port, data + sent, part, nullptr, &io.write) &&
          GetLastError() != ERROR_IO_PENDING) {
        status = WriteStatus::kGone;
        break;
      }
      const HANDLE waits[] = {io.cancel, io.write.hEvent};
      const DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (w == WAIT_OBJECT_0) {
        // The caller's bytes must not be touched after we return.
        bool pending = true;
        io.Abort(io.write, pending);
        return stopped();
      }
      DWORD written = 0;
      // Without write timeouts a write ends only when all its bytes are
      // taken; one that took none would only be retried for ever.
      if (w == WAIT_FAILED || !GetOverlappedResult(io.port, &io.write, &written, FALSE) ||
          written == 0) {
        status = WriteStatus::kGone;
        break;
      }
      sent += written;
    }
  }
  if (status == WriteStatus::kGone) {
    MarkGone();
    CloseAfterHangup();
  }
  return status;
}

bool Win32SerialDevice::SetBreak(bool on) {
  std::shared_lock lock(handle_mutex_);
  if (io_->port == INVALID_HANDLE_VALUE) return false;
  return (on ? SetCommBreak(io_->port) : ClearCommBreak(io_->port)) != FALSE;
}

bool Win32SerialDevice::SetModemOutputs(bool dtr, bool rts) {
  std::shared_lock lock(handle_mutex_);
  if (io_->port == INVALID_HANDLE_VALUE) return false;
  const BOOL dtr_ok = EscapeCommFunction(io_->port, dtr ? SETDTR : CLRDTR);
  const BOOL rts_ok = EscapeCommFunction(io_->port, rts ? SETRTS : CLRRTS);
  return dtr_ok && rts_ok;
}

ModemInputs Win32SerialDevice::ReadModemInputs() {
  std::shared_lock lock(handle_mutex_);
  DWORD bits = 0;
  if (io_->port == INVALID_HANDLE_VALUE || !GetCommModemStatus(io_->port, &bits)) return {};
  return ModemInputs{(bits & MS_CTS_ON) != 0, (bits & MS_DSR_ON) != 0, (bits & MS_RING_ON) != 0,
                     (bits & MS_RLSD_ON) != 0};
}

std::string Win32DeviceProvider::PathFor(int port_number) {
  if (port_number < 1) return {};
  return "\\\\.\\COM" + std::to_string(port_number);
}

std::unique_ptr<SerialDevice> Win32DeviceProvider::DeviceFor(std::string_view comm_port) {
  const std::string path = PathFor(ComPortNumber(comm_port));
  if (path.empty()) return nullptr;
  return std::make_unique<Win32SerialDevice>(path);
}

std::string DeviceErrorText(int os_error) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(os_error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                 text, sizeof text, nullptr);
  std::string words(text, n);
  while (!words.empty() && (static_cast<unsigned char>(words.back()) <= ' ' || words.back() == '.')) {
    words.pop_back();
  }
  if (words.empty()) words = "error " + std::to_string(os_error);
  return words;
}

}  // namespace serial
