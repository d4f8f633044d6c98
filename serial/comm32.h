#pragma once
// TComm32: the serial communications component the tester drives the K-line
// through. Opens a device with the link settings, reads and writes on threads
// of its own, and raises received chunks and line-event reports as events on
// the window thread.
//
// Threading contract
// - Window thread: every public member function, every property, every event
//   handler. The window thread alone touches the properties.
// - Reader thread (while open): blocks in SerialDevice::Read (no polling
//   loop), copies each chunk and posts it to the WindowThreadQueue; turns line
//   conditions (break, line error, modem changes, a received EventChar) into
//   one report each and posts it. While more than kMaxReceiveBacklog bytes
//   wait for the window thread, it waits (on a condition variable the window
//   thread signals as it takes chunks) before reading on.
// - Writer thread (while open): takes writes from a FIFO in order, puts each
//   completely on the line, then posts a transmit-empty report.
//   WriteCommDataDirect puts its bytes on the line from the window thread
//   instead, only while the writer is idle with an empty FIFO; the writer
//   waits for it to finish.
// - Before the reader starts and before each queued write can reach the
//   writer, the window thread tells the device (SerialDevice::ReaderStarting,
//   WriteQueued), so that a simulated line on virtual time waits for them.
// - Nothing else crosses threads. Handlers never run on the reader or writer.
// - Posted chunks and reports are raised when the window thread runs the
//   queue; those posted before a Close are still raised after it. None is
//   raised once the component has been destroyed.
// - Line trace (SetTrace): the reader stamps each chunk and report with the
//   trace clock when Read returns, the writer stamps the moment it hands a
//   write to the device and posts that stamp; the window thread records both
//   when it runs the posted work, so the trace too is the window thread's
//   alone. Break edges, open and close are recorded on the window thread as
//   they happen.
//
// Events of one report, in this order: OnCommEvent; OnError (line error, with
// the driver's error flags); OnEventChar; OnBreak; OnTXEMPTY; OnRX80FULL;
// OnPERR; then for CTS, DSR, ring indicator and RLSD, when named as changed,
// the Change event and then Set (input on) or Clear (input off). Every report
// names the ring indicator as changed, so with the ring input off every report
// ends in OnClearRing. Then, for every report of a line condition,
// OnLineActivity: the line did something, whatever the modem inputs show.
// Right after an open, one more report names just the modem inputs that are
// on (Change + Set, no Clear), if any is on; it tells of no line activity.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/window_queue.h"
#include "serial/link_settings.h"
#include "serial/serial_device.h"
#include "trace/line_trace.h"

namespace serial {

class TComm32;

// A failed open. what() is the operator's message, e.g. "Error opening com
// port"; os_error keeps the cause (errno), 0 when there is none; detail() is
// what the error box shows on its second line: the device, the system's
// reason and the device's hints (OpenFailureDetail), empty when none.
class ECommsError : public std::runtime_error {
 public:
  ECommsError(const std::string& message, int os_error, std::string detail = {})
      : std::runtime_error(message), os_error_(os_error), detail_(std::move(detail)) {}
  [[nodiscard]] int os_error() const { return os_error_; }
  [[nodiscard]] const std::string& detail() const { return detail_; }

 private:
  int os_error_;
  std::string detail_;
};

// "<device>: <system's reason for os_error>; <hint>": the second line of a
// failed open's error box (hint: OpenResult::detail), and the reason of a
// lost port. A hint that starts with the device's name (the programs that
// hold it) is the whole line.
[[nodiscard]] std::string OpenFailureDetail(const std::string& device, int os_error,
                                            const std::string& hint = {});

inline constexpr const char* kMsgAlreadyOpen = "Already have a comm file open";
inline constexpr const char* kMsgCannotOpen = "Error opening com port";
inline constexpr const char* kMsgNotCommHandle = "File handle is not a comm handle. ";
inline constexpr const char* kMsgWrongParams = "Wrong comm parametrs!!!";
inline constexpr const char* kMsgNoReadThread = "Unable to create Read thread";
inline constexpr const char* kMsgNoWriteThread = "Unable to create Write thread";

using TNotifyEvent = std::function<void(TComm32& sender)>;
// Buffer is valid only while the handler runs; BufferLength is 1 to 32768.
using TReceiveDataEvent = std::function<void(const void* Buffer, std::uint16_t BufferLength)>;
using TErrorEvent = std::function<void(std::uint32_t ErrorCode)>;
using TTextEvent = std::function<void(const std::string& text)>;

inline constexpr std::size_t kMaxChunk = 32768;
// At most this many received bytes wait for the window thread: beyond it the
// reader stops reading until the window has taken some, so a flood from a
// wrong-rate adapter or a runaway simulator cannot grow memory without bound,
// and a click waits behind no more than the window handles in well under
// 100 ms (a flood's 32 KiB chunks take the window some 20 ms each). At the
// K-line's own rate (1040 bytes/s) that is 15 s of traffic, far more than
// the longest wake-up keeps the window thread busy.
inline constexpr std::size_t kMaxReceiveBacklog = 16 * 1024;

class TComm32 {
 public:
  TComm32(DeviceProvider& devices, core::WindowThreadQueue& queue);
  ~TComm32();  // closes the port if open
  TComm32(const TComm32&) = delete;
  TComm32& operator=(const TComm32&) = delete;

  // Properties, stored for the next open.
  std::string CommPort = "COM2";
  std::uint32_t BaudRate = 9600;
  TBytesize ByteSize = TBytesize::sz_8;
  TParity Parity = TParity::pNone;
  TStopBits StopBits = TStopBits::sb1_0;
  TFlowControl FlowControl = TFlowControl::fcNone;
  std::uint32_t RxQueue = 4096;
  std::uint32_t TxQueue = 4096;
  char EventChar = '\0';

  // Events (bind a handler to have the event raised).
  TReceiveDataEvent OnReceiveData;
  TNotifyEvent OnCommEvent;
  TErrorEvent OnError;
  TNotifyEvent OnEventChar;
  TNotifyEvent OnBreak;
  TNotifyEvent OnTXEMPTY;
  TNotifyEvent OnRX80FULL;
  TNotifyEvent OnPERR;
  TNotifyEvent OnChangeCTS, OnSetCTS, OnClearCTS;
  TNotifyEvent OnChangeDSR, OnSetDSR, OnClearDSR;
  TNotifyEvent OnChangeRing, OnSetRing, OnClearRing;
  TNotifyEvent OnChangeRLSD, OnSetRLSD, OnClearRLSD;
  // Last of every report of a line condition (transmit empty, break, line
  // error, a received EventChar, a modem input changing ...): what restarts
  // a running cycle timer, as each received chunk does.
  TNotifyEvent OnLineActivity;
  // The reader or writer stopped on an error (device gone). Raised once per
  // open. The open state stays yes; nothing more reaches the line.
  // HangupError() then gives the device's error (errno, EIO when the device
  // told none).
  TNotifyEvent OnRequestHangup;
  // Another program has the open device as well and takes received bytes
  // away; `text` names it. Looked for (not on a timer) when the line hangs up
  // and when a write finds that the echo of the write before it, made at
  // least SilenceBeforeHolderCheck ago, did not come back whole (a K-line
  // echoes every byte; a reader that opened the port after us takes some of
  // them); once until an echo comes back whole again. When none is found
  // but the device could not look at every process (other users' when we
  // are not root), a lost echo raises the event too, saying so.
  TTextEvent OnPortShared;
  std::chrono::milliseconds SilenceBeforeHolderCheck{100};
  // Bytes that may wait in the writer's FIFO: about 4 s of the K-line at
  // 10400 baud, many times any request.
  std::size_t WriteBacklogLimit = 4096;

  // Opens CommPort with the stored settings, DTR on and RTS off, and starts
  // the reader and writer. Returns true when open. Throws ECommsError with one
  // of the kMsg texts above; the port is then closed.
  [[nodiscard]] bool StartComm();

  // Signals both threads, waits until they have ended, drops unsent and
  // unread bytes and releases the device. Does nothing on a closed port.
  void StopComm();

  // The open state.
  [[nodiscard]] bool Enabled() const;

  // The device of the last open that got one (SerialDevice::Describe), also
  // after it failed or closed; empty before.
  [[nodiscard]] const std::string& DeviceDescription() const;
  // The error of the last hang-up raised (see OnRequestHangup); 0 before.
  [[nodiscard]] int HangupError() const;

  // Copies the bytes into the writer's FIFO and returns at once: true when
  // queued; false when the port is closed, the device has gone, or the write
  // would leave more than WriteBacklogLimit bytes waiting for the line (a
  // write into an empty FIFO is always taken; the trace notes a refusal). A
  // count of 0 puts nothing on the line.
  [[nodiscard]] bool WriteCommData(const void* data, std::uint16_t count);

  // Like WriteCommData, but when the writer is idle and its FIFO empty the
  // bytes are written on the calling (window) thread, so the first byte
  // leaves with no hand-over to another thread; the call then returns once
  // they have left. With anything ahead of them they are queued behind it.
  [[nodiscard]] bool WriteCommDataDirect(const void* data, std::uint16_t count);

  // How long ago (now) the reader received the chunk last raised as
  // OnReceiveData; none before the first. An age rather than a time, so
  // that a caller on another clock can place it on its own.
  [[nodiscard]] std::optional<core::Duration> LastChunkAge() const;
  // When the reader received that chunk, on the arrival clock; none before
  // the first.
  [[nodiscard]] std::optional<core::Time> LastChunkArrival() const;
  // While OnLineActivity runs: when its report was made (the reader saw the
  // line event, or the writer finished the write), on the arrival clock.
  [[nodiscard]] std::optional<core::Time> LastLineActivityTime() const;
  // The clock the reader stamps chunks with, the one that times the echo of
  // the tester's own break and the silence before a holder check: the steady
  // clock unless set (nullptr: the steady clock again), e.g. to a simulated
  // one. It must outlive the component and be thread-safe: the reader reads
  // it. Taken at the next open for the reader.
  void SetClock(const core::MonotonicClock* clock);

  // Drops the writes still waiting in the FIFO; a write the writer has
  // already begun ends on the line. Does nothing on a closed port.
  void PurgeUnsentWrites();

  // SETBREAK / CLRBREAK (and SETDTR, CLRDTR, SETRTS, CLRRTS) on the open
  // port; the line has changed when it returns. False on a closed port.
  [[nodiscard]] bool EscapeCommFunction(std::uint32_t code);

  // Records the line into `trace` from the next open on (nullptr: none). The
  // reader and writer read the trace's clock while the port is open, so the
  // trace must outlive the open port.
  void SetTrace(trace::LineTraceRecorder* trace);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace serial
