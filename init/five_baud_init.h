#pragma once
// 5-baud address initialisation (the "5Baud" button): the AddrINIT byte
// clocked out at 1000 / SpinEdit4 baud with the break state, then the sync
// and key-byte handshake, answered by the inverted KW2 and the inverted
// address, and finally the session request "68 6A F1 10 00" with its
// checksum.
//
// The three waits poll RxRaw: each poll tests it, handles the waiting window
// messages (which is when received chunks reach RxRaw), sleeps 1 ms and
// counts one, for at most 201 polls. The count is what the log lines show
// in front of " msec": polls, not milliseconds. One found flag is shared by
// the three waits; it is not cleared before the third, so after a second
// wait that succeeded the third ends at its first test.
//
// The answers keep the standard's windows: the inverted KW2 leaves kW4
// after KW2's chunk arrived and the session request kP3Min after the
// chunk that held the inverted address (or after the tester's own inverted
// address, when that went later), not at once.

#include <chrono>
#include <cstdint>

#include "core/byte_string.h"
#include "core/platform_services.h"
#include "init/wakeup_host.h"

namespace init {

inline constexpr std::uint16_t kFiveBaudPollLimit = 201;
inline constexpr const char* kFiveBaudSessionRequest = "68 6A F1 10 00";
// ISO 9141-2 handshake times: the inverted KW2 goes W4 after KW2 arrived
// (the standard's window is 25-50 ms), the session request no sooner than
// P3 min after the ECU's last byte (the inverted address).
inline constexpr std::chrono::milliseconds kW4{30};
inline constexpr std::chrono::milliseconds kP3Min{55};
// A received chunk ends at the first pause of more than this between bytes.
inline constexpr std::chrono::milliseconds kChunkGap{1};
// One byte on the line at 10400 baud, 8N1 (0.96 ms), rounded up.
inline constexpr std::chrono::milliseconds kByteTime{1};

// Log texts, each written after the wait counter's decimal value.
inline constexpr const char* kLogAddrInit = "5baud send Addr Init";
inline constexpr const char* kLogSyncSeen = " msec, init... send KW2 xor $FF";
inline constexpr const char* kLogReverseInit = " msec, Reverse init... send Addr_Init xor $FF";
inline constexpr const char* kLogInitOk = " msec, Init Is Ok";
// Written alone, only when the third wait succeeded.
inline constexpr const char* kLogOpenSession = " Send Open Diag Session...";

// Whether RxRaw satisfies the sync wait: it holds more than two bytes and
// its first 0x55 has exactly two bytes behind it (the key bytes). Leaves
// `found` as it was when RxRaw holds two bytes or fewer.
void TestSyncAndKeyBytes(const core::ByteString& raw, bool& found);
// Whether RxRaw holds the inverted address anywhere; tested only when it
// holds more than one byte, otherwise `found` stays as it was.
void TestInvertedAddress(const core::ByteString& raw, std::uint8_t inverted, bool& found);

// The address pattern alone, on an open port: under the 1 ms resolution,
// Sleep 20, then the start bit, the eight address bits least significant
// first and the stop bit's edge, each bit time read just before the sleep that
// uses it; nothing but that read and one line-state operation stands between
// two sleeps. Made at the pattern priority; the bits' measured lengths go to
// WakeupHost::PatternTimed once it is done.
void ClockOutAddress(std::uint8_t address, WakeupHost& host, core::PlatformServices& platform);

// The whole click. Opens the port when closed (serial::ECommsError passes out
// at once), empties RxHex and ends silently unless AddrINIT converts to
// exactly one byte; otherwise disables the clicked button, clocks the
// address out, runs the handshake and enables the button again.
// If it ends on an error after the button was disabled (RangeCheckError for
// a bit time below 0 or above kMaxWakeupPhaseMs, serial::ECommsError from a handshake send that cannot
// reopen a port closed meanwhile), it first clears a break still set,
// withdraws a resolution still requested and enables the button.
// True when the handshake came to its end: the inverted address came back
// ("Init Is Ok") and the session request went out.
[[nodiscard]] bool FiveBaudInit(WakeupHost& host, core::PlatformServices& platform);

}  // namespace init
