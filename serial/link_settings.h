#pragma once
// Link settings and line codes of the serial component. The line-state codes
// and event masks have the values of the Windows communications API, which
// the Windows device passes on as they are and the Linux device maps.

#include <cstdint>

namespace serial {

enum class TBytesize { sz_4, sz_5, sz_6, sz_7, sz_8 };
enum class TParity { pNone, pOdd, pEven, pMark, pSpace };
enum class TStopBits { sb1_0, sb1_5, sb2_0 };
enum class TFlowControl { fcNone, fcHardware, fcSoftware };

struct LinkSettings {
  std::uint32_t baud_rate = 9600;
  TBytesize byte_size = TBytesize::sz_8;
  TParity parity = TParity::pNone;
  TStopBits stop_bits = TStopBits::sb1_0;
  TFlowControl flow_control = TFlowControl::fcNone;
  std::uint32_t rx_queue = 4096;  // requests to the driver; it may keep other sizes
  std::uint32_t tx_queue = 4096;
};

// Line-state codes of the line-state operation.
inline constexpr std::uint32_t SETDTR = 5;
inline constexpr std::uint32_t CLRDTR = 6;
inline constexpr std::uint32_t SETRTS = 3;
inline constexpr std::uint32_t CLRRTS = 4;
inline constexpr std::uint32_t SETBREAK = 8;
inline constexpr std::uint32_t CLRBREAK = 9;

// The line state that sends one bit of a byte clocked out by hand (the 5-baud
// address): a 1 is the idle line, high (CLRBREAK); a 0 is the line held low
// (SETBREAK).
[[nodiscard]] constexpr std::uint32_t LineStateForBit(unsigned bit) { return bit != 0 ? CLRBREAK : SETBREAK; }

// Line conditions a line-event report can hold (one bit each).
namespace line_event {
inline constexpr std::uint32_t kEventChar = 0x0002;  // received byte == EventChar
inline constexpr std::uint32_t kTxEmpty = 0x0004;    // a write has left the device
inline constexpr std::uint32_t kCts = 0x0008;        // CTS changed
inline constexpr std::uint32_t kDsr = 0x0010;        // DSR changed
inline constexpr std::uint32_t kRlsd = 0x0020;       // carrier detect changed
inline constexpr std::uint32_t kBreak = 0x0040;      // break received
inline constexpr std::uint32_t kError = 0x0080;      // line error; see line_error flags
inline constexpr std::uint32_t kRing = 0x0100;       // ring indicator changed
inline constexpr std::uint32_t kPrinterError = 0x0200;
inline constexpr std::uint32_t kRx80Full = 0x0400;   // receive buffer 80 % full
}  // namespace line_event

// The driver's line error flags: the ErrorCode of OnError.
namespace line_error {
inline constexpr std::uint32_t kRxOver = 0x0001;    // receive buffer overflow
inline constexpr std::uint32_t kOverrun = 0x0002;
inline constexpr std::uint32_t kParity = 0x0004;
inline constexpr std::uint32_t kFrame = 0x0008;
inline constexpr std::uint32_t kBreak = 0x0010;
}  // namespace line_error

struct ModemInputs {
  bool cts = false;
  bool dsr = false;
  bool ring = false;
  bool rlsd = false;
};

}  // namespace serial
