#include "serial/termios2_linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace serial::termios2 {

int SetRate(int fd, std::uint32_t baud, PosixSystemCalls& calls) {
  struct termios2 t {};
  if (calls.Ioctl(fd, TCGETS2, &t) != 0) return errno;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER;
  t.c_ospeed = baud;
  // Input-rate bits stay 0: set to BOTHER they would survive a later
  // cfsetispeed() and leave input and output at different rates.
  t.c_ispeed = baud;
  if (calls.Ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

int ReadRates(int fd, Rates& rates, PosixSystemCalls& calls) {
  struct termios2 t {};
  if (calls.Ioctl(fd, TCGETS2, &t) != 0) return errno;
  rates.output = t.c_ospeed;
  rates.input = t.c_ispeed;
  rates.input_follows_output = ((t.c_cflag >> IBSHIFT) & CBAUD) == 0;
  return 0;
}

static_assert(sizeof(struct termios2) <= sizeof(Saved::bytes), "Saved holds a struct termios2");

int Save(int fd, Saved& saved, PosixSystemCalls& calls) {
  struct termios2 t {};
  if (calls.Ioctl(fd, TCGETS2, &t) != 0) return errno;
  std::memcpy(saved.bytes, &t, sizeof t);
  return 0;
}

int Restore(int fd, const Saved& saved, PosixSystemCalls& calls) {
  struct termios2 now {};
  if (calls.Ioctl(fd, TCGETS2, &now) != 0) return errno;
  struct termios2 t {};
  std::memcpy(&t, saved.bytes, sizeof t);
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(HUPCL)) | (now.c_cflag & HUPCL);
  if (calls.Ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

}  // namespace serial::termios2
