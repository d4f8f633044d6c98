#pragma once
// Free serial rates (10400 baud) through the kernel's termios2 interface.
// The kernel's <asm/termbits.h> cannot share a translation unit with the C
// library's <termios.h>, so this is the only file that talks termios2; it
// touches nothing but the rate fields.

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

}  // namespace serial::termios2
