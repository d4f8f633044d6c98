#pragma once
// Free serial rates (10400 baud) through the kernel's termios2 interface.
// The kernel's <asm/termbits.h> cannot share a translation unit with the C
// library's <termios.h>, so this is the only file that talks termios2.

#include <cstdint>

#include "serial/posix_system_calls.h"

namespace serial::termios2 {

// Sets the output rate as a plain number (BOTHER) and clears the input-rate
// bits so that input follows output. Returns 0 or the errno of the refusal.
[[nodiscard]] int SetRate(int fd, std::uint32_t baud, PosixSystemCalls& calls = SystemCalls());

struct Rates {
  std::uint32_t output = 0;
  std::uint32_t input = 0;
  bool input_follows_output = false;  // the input-rate bits are 0
};

// Reads back the rates the driver kept (a pty's master reads the slave's).
// Returns 0 or errno.
[[nodiscard]] int ReadRates(int fd, Rates& rates, PosixSystemCalls& calls = SystemCalls());

// A tty's whole settings as the kernel keeps them (struct termios2: modes,
// control characters and both rates as numbers), to put back as they were.
struct Saved {
  alignas(8) unsigned char bytes[64] = {};
};
// Returns 0 or errno.
[[nodiscard]] int Save(int fd, Saved& saved, PosixSystemCalls& calls = SystemCalls());
// Puts them back at once (no drain), all but HUPCL, which stays as it is
// now: the device's open clears it, so that its close leaves DTR and RTS
// (which may power the interface) as they are. Returns 0 or errno.
[[nodiscard]] int Restore(int fd, const Saved& saved, PosixSystemCalls& calls = SystemCalls());

}  // namespace serial::termios2
