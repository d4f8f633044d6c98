#include "serial/linux_serial_device.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <optional>

#include "serial/port_holders.h"
#include "serial/termios2_linux.h"

namespace serial {

namespace {

constexpr int kGapUs = 1000;  // a chunk ends when no byte follows within 1 ms

// Not retried on EINTR: on Linux the descriptor is gone either way, and a
// second close could hit one another thread has just opened.
void CloseDescriptor(int fd) { (void)::close(fd); }

bool IsHangupErrno(int e) { return e == EIO || e == EPIPE || e == ENXIO || e == ENODEV; }

// The group that owns `path`, by name where it has one.
std::string OwningGroup(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  group entry{};
  group* found = nullptr;
  char buffer[4096];
  if (getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(st.st_gid);
}

// What the operator can do about the usual reasons an open fails.
OpenResult CannotOpen(const std::string& path, int e) {
  OpenResult r{OpenFailure::kCannotOpen, e};
  if (e == EACCES || e == EPERM) {
    const std::string group = OwningGroup(path);
    if (!group.empty()) {
      r.detail = "the user must be in the group " + group + " that owns the device, then log in again";
    }
  } else if (e == EBUSY) {
    r.detail = "another program holds the port";
  }
  return r;
}

// One framing choice: its termios flags and the bits it puts on the line.
struct FramingPart {
  tcflag_t flags;
  std::uint32_t bits;
};

// By enum value. A 4-bit byte has no flags (no UART here sends it); 1.5 stop
// bits are the UART's "two" of 5-bit bytes, and are counted as two.
constexpr std::optional<FramingPart> kByteSizes[] = {
    std::nullopt, FramingPart{CS5, 5}, FramingPart{CS6, 6}, FramingPart{CS7, 7}, FramingPart{CS8, 8}};
constexpr FramingPart kParities[] = {
    {0, 0}, {PARENB | PARODD, 1}, {PARENB, 1}, {PARENB | CMSPAR | PARODD, 1}, {PARENB | CMSPAR, 1}};
constexpr FramingPart kStopBits[] = {{0, 1}, {CSTOPB, 2}, {CSTOPB, 2}};

// Data bits, parity, stop bits and hardware flow control as termios flags,
// and the bits of one byte on the line (start bit included); nothing when
// the UART cannot frame bytes so.
struct Framing {
  tcflag_t cflag;
  std::uint32_t bits_per_byte;
};
std::optional<Framing> FramingOf(const LinkSettings& s) {
  const auto size = kByteSizes[static_cast<std::size_t>(s.byte_size)];
  if (!size) return std::nullopt;
  if (s.stop_bits == TStopBits::sb1_5 && s.byte_size != TBytesize::sz_5) return std::nullopt;
  const FramingPart parity = kParities[static_cast<std::size_t>(s.parity)];
  const FramingPart stop = kStopBits[static_cast<std::size_t>(s.stop_bits)];
  Framing framing{size->flags | parity.flags | stop.flags, 1 + size->bits + parity.bits + stop.bits};
  if (s.flow_control == TFlowControl::fcHardware) framing.cflag |= CRTSCTS;
  return framing;
}

// Raw, 8-bit clean, errors and breaks marked in the data, then the rate.
// Returns 0 or the errno of what the driver refused.
int ApplyLineSettings(int fd, const LinkSettings& s, PosixSystemCalls& calls, std::uint32_t& rate_read_back) {
  if (s.baud_rate == 0) return EINVAL;  // rate 0 means "hang up" to a tty
  const std::optional<Framing> framed = FramingOf(s);
  if (!framed) return EINVAL;
  const tcflag_t framing = framed->cflag;

  termios t{};
  if (tcgetattr(fd, &t) != 0) return errno;
  // Input: no translation, no stripping, no software flow control unless
  // asked; breaks and framing/parity errors reach us marked (FF 00 x), and a
  // data byte FF doubled, so that nothing is dropped or replaced.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
  t.c_iflag |= INPCK | PARMRK;
  if (s.flow_control == TFlowControl::fcSoftware) t.c_iflag |= IXON | IXOFF;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN |
                                      XCASE | TOSTOP);
  // HUPCL off: a close does not drop DTR and RTS, so an interface powered
  // from them is not reset between a close and the next open.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= framing | CLOCAL | CREAD;
  // Reads are paced by poll(); VMIN/VTIME only matter to a blocking read.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // A rate of B0 in this write would drop DTR; the real rate follows below.
  if (cfgetospeed(&t) == B0) cfsetospeed(&t, B9600);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return errno;
  if (int e = termios2::SetRate(fd, s.baud_rate, calls); e != 0) return e;

  // Drivers accept settings they do not keep: read them back.
  termios back{};
  if (tcgetattr(fd, &back) != 0) return errno;
  const tcflag_t framing_mask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  if ((back.c_cflag & framing_mask) != (framing & framing_mask)) return EINVAL;
  termios2::Rates rates;
  if (int e = termios2::ReadRates(fd, rates, calls); e != 0) return e;
  rate_read_back = rates.output;
  // Adapters round the rate to what their divider gives (10416 for 10400).
  const double ratio = static_cast<double>(rates.output) / static_cast<double>(s.baud_rate);
  if (ratio < 0.98 || ratio > 1.02) return EINVAL;
  return 0;
}

}  // namespace

LinuxSerialDevice::LinuxSerialDevice(std::string path, PosixSystemCalls& calls, const core::MonotonicClock& clock)
    : path_(std::move(path)), calls_(calls), clock_(clock) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) wake_errno_ = errno;
}

LinuxSerialDevice::~LinuxSerialDevice() {
  Close();
  if (wake_fd_ >= 0) CloseDescriptor(wake_fd_);
}

OpenResult LinuxSerialDevice::Open(const LinkSettings& settings) {
  if (wake_fd_ < 0) return {OpenFailure::kCannotOpen, wake_errno_};
  {
    std::shared_lock lock(fd_mutex_);
    if (fd_ >= 0) return {OpenFailure::kCannotOpen, EBUSY};
  }
  // Clear an old Cancel: this open starts with nothing signalled.
  std::uint64_t drained = 0;
  while (::read(wake_fd_, &drained, sizeof drained) > 0) {
  }
  gone_.store(false);
  gone_errno_.store(0);

  const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return CannotOpen(path_, errno);
  auto fail = [fd](OpenFailure why, int e) {
    CloseDescriptor(fd);
    return OpenResult{why, e};
  };
  // Exclusive: flock holds against every other program that asks (root
  // included), TIOCEXCL against those that do not ask, except root.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Another holder's lock reads "would block": to the operator it is busy.
    const int e = (errno == EWOULDBLOCK) ? EBUSY : errno;
    CloseDescriptor(fd);
    return CannotOpen(path_, e);
  }
  if (!isatty(fd)) return fail(OpenFailure::kNotCommDevice, errno == 0 ? ENOTTY : errno);
  if (calls_.Ioctl(fd, TIOCEXCL, nullptr) != 0) {
    const int e = errno;
    CloseDescriptor(fd);
    return CannotOpen(path_, e);
  }
  // A program that opened the tty before us without locking it still reads
  // from it, and every byte it reads is lost to us: refuse, and name it.
  if (std::string holders = OtherHolders(); !holders.empty()) {
    OpenResult busy = fail(OpenFailure::kCannotOpen, EBUSY);
    busy.detail = std::move(holders);
    return busy;
  }
  // Kept to put back at the close: whatever the tty is, it is not left raw.
  restore_settings_ = termios2::Save(fd, original_settings_, calls_) == 0;
  if (int e = ApplyLineSettings(fd, settings, calls_, rate_read_back_); e != 0) {
    if (restore_settings_) (void)termios2::Restore(fd, original_settings_, calls_);
    return fail(OpenFailure::kSettingsRefused, e);
  }
  tcflush(fd, TCIOFLUSH);  // nothing from before this open

  // Ask the driver not to hold received bytes back (USB adapters batch them
  // for up to 16 ms otherwise). Drivers without it refuse: fine.
  restore_serial_flags_ = false;
  serial_struct serial{};
  if (calls_.Ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
    const int original = serial.flags;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (calls_.Ioctl(fd, TIOCSSERIAL, &serial) == 0) {
      restore_serial_flags_ = true;
      original_serial_flags_ = original;
    }
  }

  // Overruns are not marked in the data; where the driver counts them, the
  // counters tell.
  serial_icounter_struct counts{};
  counts_overruns_ = calls_.Ioctl(fd, TIOCGICOUNT, &counts) == 0;
  overruns_seen_ = static_cast<std::uint32_t>(counts.overrun);
  buffer_overruns_seen_ = static_cast<std::uint32_t>(counts.buf_overrun);

  decoder_ = MarkedInputDecoder(settings.parity == TParity::pNone ? line_error::kFrame
                                                                  : line_error::kParity);
  baud_ = settings.baud_rate;
  bits_per_byte_ = FramingOf(settings)->bits_per_byte;

  std::unique_lock lock(fd_mutex_);
  fd_ = fd;
  return {};
}

void LinuxSerialDevice::Close() {
  std::unique_lock lock(fd_mutex_);
  if (fd_ < 0) return;
  if (restore_serial_flags_) {
    serial_struct serial{};
    if (calls_.Ioctl(fd_, TIOCGSERIAL, &serial) == 0) {
      serial.flags = original_serial_flags_;
      (void)calls_.Ioctl(fd_, TIOCSSERIAL, &serial);
    }
  }
  // Unsent output is dropped, not drained: a serial close would otherwise
  // wait (up to the driver's closing_wait, 30 s) for stale requests to leave.
  (void)tcflush(fd_, TCIOFLUSH);
  if (restore_settings_) (void)termios2::Restore(fd_, original_settings_, calls_);
  restore_settings_ = false;
  (void)calls_.Ioctl(fd_, TIOCNXCL, nullptr);
  (void)flock(fd_, LOCK_UN);
  CloseDescriptor(fd_);
  fd_ = -1;
}

std::string LinuxSerialDevice::OtherHolders() {
  // The far end of a pseudo-terminal pair (socat holds both ends) is not
  // another reader: it is what the port talks to.
  const PortHolderSearch search = SearchPortHolders(path_);
  unchecked_holders_ = search.unchecked;
  return DescribePortHolders(path_, search.holders);
}

std::string LinuxSerialDevice::UncheckedHolders() { return DescribeUncheckedHolders(path_, unchecked_holders_); }

void LinuxSerialDevice::Cancel() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  // Only fails when the counter is near overflow, and then it is signalled.
  (void)!::write(wake_fd_, &one, sizeof one);
}

LinuxSerialDevice::Wait LinuxSerialDevice::WaitFor(short events, int timeout_us, short& revents) {
  pollfd fds[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
  timespec timeout{timeout_us / 1000000, static_cast<long>(timeout_us % 1000000) * 1000};
  for (;;) {
    const int n = calls_.Ppoll(fds, 2, timeout_us < 0 ? nullptr : &timeout);
    if (n < 0) {
      // A signal restarts the whole wait; the callers bound their waits.
      if (errno == EINTR) continue;
      return Wait::kFailed;
    }
    if (fds[1].revents != 0) return Wait::kWoken;
    if (n == 0) return Wait::kTimeout;
    revents = fds[0].revents;
    return Wait::kReady;
  }
}

void LinuxSerialDevice::MarkGone(int os_error) {
  int none = 0;
  (void)gone_errno_.compare_exchange_strong(none, os_error != 0 ? os_error : EIO);
  gone_.store(true);
  Cancel();  // wakes the other thread out of its poll
}

// Called without the shared lock held. The other thread leaves its poll
// because of the wake-up in MarkGone, so the exclusive lock comes quickly.
void LinuxSerialDevice::CloseAfterHangup() {
  std::unique_lock lock(fd_mutex_);
  if (fd_ < 0) return;
  (void)flock(fd_, LOCK_UN);
  CloseDescriptor(fd_);
  fd_ = -1;
}

void LinuxSerialDevice::OverrunsSinceLastLook(ReadResult& result) {
  if (!counts_overruns_) return;
  serial_icounter_struct counts{};
  if (calls_.Ioctl(fd_, TIOCGICOUNT, &counts) != 0) return;
  const auto overruns = static_cast<std::uint32_t>(counts.overrun);
  const auto buffer_overruns = static_cast<std::uint32_t>(counts.buf_overrun);
  if (overruns != overruns_seen_) {
    result.events |= line_event::kError;
    result.error_flags |= line_error::kOverrun;
  }
  if (buffer_overruns != buffer_overruns_seen_) {
    result.events |= line_event::kError;
    result.error_flags |= line_error::kRxOver;
  }
  overruns_seen_ = overruns;
  buffer_overruns_seen_ = buffer_overruns;
}

// One poll for input and, when it is ready, one read of what fits.
LinuxSerialDevice::ReadStep LinuxSerialDevice::ReadWhenReady(int timeout_us, std::size_t max_bytes,
                                                             MarkedInput& in, int& os_error) {
  short revents = 0;
  switch (WaitFor(POLLIN, timeout_us, revents)) {
    case Wait::kWoken: return ReadStep::kStopped;
    case Wait::kFailed: os_error = errno; return ReadStep::kHungUp;
    case Wait::kTimeout: return ReadStep::kTimeout;
    case Wait::kReady: break;
  }
  std::uint8_t raw[4096];
  const std::size_t room = std::min(sizeof raw, max_bytes - std::min(max_bytes, in.bytes.size()));
  const ssize_t n = calls_.Read(fd_, raw, room);
  if (n > 0) {
    decoder_.Decode(raw, static_cast<std::size_t>(n), in);
    return ReadStep::kRead;
  }
  if (n == 0) return ReadStep::kHungUp;  // end of file: the far end hung up
  if (errno == EINTR) return ReadStep::kRetry;
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    return (revents & (POLLHUP | POLLERR | POLLNVAL)) ? ReadStep::kHungUp : ReadStep::kRetry;
  }
  os_error = errno;
  return ReadStep::kHungUp;
}

// Waits without limit until the line gives something to deliver. The first
// byte of a mark alone is not: its end is already queued behind it.
LinuxSerialDevice::ReadStep LinuxSerialDevice::WaitForFirstBytes(std::size_t max_bytes, MarkedInput& in,
                                                                 int& os_error) {
  while (in.bytes.empty() && in.events == 0) {
    const ReadStep step = ReadWhenReady(-1, max_bytes, in, os_error);
    if (step == ReadStep::kStopped || step == ReadStep::kHungUp) return step;
  }
  return ReadStep::kRead;
}

// Reads on while bytes follow within the gap, up to `max_bytes`.
LinuxSerialDevice::ReadStep LinuxSerialDevice::GatherChunk(std::size_t max_bytes, MarkedInput& in,
                                                           int& os_error) {
  while (in.bytes.size() < max_bytes) {
    const ReadStep step = ReadWhenReady(kGapUs, max_bytes, in, os_error);
    if (step == ReadStep::kTimeout) break;
    if (step == ReadStep::kStopped || step == ReadStep::kHungUp) return step;
  }
  return ReadStep::kRead;
}

ReadResult LinuxSerialDevice::Read(std::size_t max_bytes) {
  // A read of nothing would return at once, again and again.
  max_bytes = std::max<std::size_t>(max_bytes, 1);
  ReadResult result;
  auto stopped = [this, &result] {
    result.status = gone_.load() ? ReadResult::Status::kGone : ReadResult::Status::kCancelled;
    result.os_error = gone_errno_.load();
    return result;
  };
  bool hung_up = false;
  {
    std::shared_lock lock(fd_mutex_);
    if (fd_ < 0) return stopped();
    MarkedInput in;
    ReadStep step = WaitForFirstBytes(max_bytes, in, result.os_error);
    if (step == ReadStep::kRead) step = GatherChunk(max_bytes, in, result.os_error);
    if (step == ReadStep::kStopped) return stopped();
    hung_up = step == ReadStep::kHungUp;
    result.bytes = std::move(in.bytes);
    result.events = in.events;
    result.error_flags = in.error_flags;
    if (!hung_up) OverrunsSinceLastLook(result);
  }
  if (hung_up) {
    MarkGone(result.os_error);
    result.os_error = gone_errno_.load();
    CloseAfterHangup();
    // Bytes that came before the hang-up are delivered first; the next Read
    // reports it.
    if (result.bytes.empty() && result.events == 0) result.status = ReadResult::Status::kGone;
  }
  return result;
}

WriteStatus LinuxSerialDevice::Write(const std::uint8_t* data, std::size_t count) {
  WriteStatus status = WriteStatus::kOk;
  int write_errno = 0;
  {
    std::shared_lock lock(fd_mutex_);
    if (fd_ < 0) return gone_.load() ? WriteStatus::kGone : WriteStatus::kCancelled;
    std::size_t sent = 0;
    while (sent < count && status == WriteStatus::kOk) {
      const ssize_t n = calls_.Write(fd_, data + sent, count - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        short revents = 0;
        switch (WaitFor(POLLOUT, -1, revents)) {
          case Wait::kWoken:
            return gone_.load() ? WriteStatus::kGone : WriteStatus::kCancelled;
          case Wait::kFailed:
            status = WriteStatus::kGone;
            break;
          case Wait::kReady:
            if (revents & (POLLHUP | POLLERR | POLLNVAL)) status = WriteStatus::kGone;
            break;
          case Wait::kTimeout:
            break;
        }
        continue;
      }
      // EIO, EPIPE, ENXIO: the device is gone. Anything else leaves the
      // bytes unsent just the same, and the writer cannot go on.
      write_errno = errno;
      status = WriteStatus::kGone;
    }
    if (status == WriteStatus::kOk) status = WaitUntilSent(count);
    if (status == WriteStatus::kCancelled) return status;
  }
  if (status == WriteStatus::kGone) {
    MarkGone(write_errno);
    CloseAfterHangup();
  }
  return status;
}

// Waits until the driver's queue has gone out, woken by Cancel, then lets
// tcdrain wait for the little the chip still holds. The wait is bounded by
// twice the bytes' line time (and a margin for a USB round trip), so a
// stalled driver cannot hold the writer for ever.
WriteStatus LinuxSerialDevice::WaitUntilSent(std::size_t count) {
  using namespace std::chrono;
  auto line_time_us = [&](std::size_t bytes) {
    return static_cast<long long>(bytes) * bits_per_byte_ * 1000000LL /
           std::max<std::uint32_t>(baud_, 1);
  };
  const core::Time deadline = clock_.Now() + microseconds(2 * line_time_us(count) + 50000);
  for (;;) {
    int queued = 0;
    if (calls_.Ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    const auto left = duration_cast<microseconds>(deadline - clock_.Now()).count();
    if (left <= 0) return WriteStatus::kOk;
    const long long wait_us =
        std::min<long long>(line_time_us(static_cast<std::size_t>(queued)) + 500, left);
    short revents = 0;
    const Wait w = WaitFor(0, static_cast<int>(std::min<long long>(wait_us, INT_MAX)), revents);
    if (w == Wait::kWoken) return gone_.load() ? WriteStatus::kGone : WriteStatus::kCancelled;
    if (w == Wait::kReady && (revents & (POLLHUP | POLLERR | POLLNVAL))) return WriteStatus::kGone;
  }
  while (calls_.Tcdrain(fd_) != 0) {
    if (errno == EINTR) continue;
    return IsHangupErrno(errno) ? WriteStatus::kGone : WriteStatus::kOk;
  }
  return WriteStatus::kOk;
}

bool LinuxSerialDevice::SetBreak(bool on) {
  std::shared_lock lock(fd_mutex_);
  if (fd_ < 0) return false;
  // TIOCSBRK/TIOCCBRK hold and release exactly; tcsendbreak stretches a short
  // pulse to its own length.
  return calls_.Ioctl(fd_, on ? TIOCSBRK : TIOCCBRK, nullptr) == 0;
}

bool LinuxSerialDevice::SetModemOutputs(bool dtr, bool rts) {
  std::shared_lock lock(fd_mutex_);
  if (fd_ < 0) return false;
  int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  // A pseudo-terminal has no modem lines and refuses both: nothing to set.
  bool ok = true;
  if (on != 0 && calls_.Ioctl(fd_, TIOCMBIS, &on) != 0) ok = false;
  if (off != 0 && calls_.Ioctl(fd_, TIOCMBIC, &off) != 0) ok = false;
  return ok;
}

ModemInputs LinuxSerialDevice::ReadModemInputs() {
  std::shared_lock lock(fd_mutex_);
  int bits = 0;
  if (fd_ < 0 || calls_.Ioctl(fd_, TIOCMGET, &bits) != 0) return {};
  return ModemInputs{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RNG) != 0,
                     (bits & TIOCM_CAR) != 0};
}

// The provider: port numbers to ttys, with the command line's overrides.

LinuxDeviceProvider::LinuxDeviceProvider(std::map<int, std::string> overrides)
    : overrides_(std::move(overrides)) {}

void LinuxDeviceProvider::SetPath(int port_number, std::string path) {
  overrides_[port_number] = std::move(path);
}

std::string LinuxDeviceProvider::PathFor(int port_number) const {
  if (port_number < 1) return {};
  if (auto it = overrides_.find(port_number); it != overrides_.end()) return it->second;
  return "/dev/ttyS" + std::to_string(port_number - 1);
}

std::unique_ptr<SerialDevice> LinuxDeviceProvider::DeviceFor(std::string_view comm_port) {
  const std::string path = PathFor(ComPortNumber(comm_port));
  if (path.empty()) return nullptr;
  return std::make_unique<LinuxSerialDevice>(path);
}

std::string DeviceErrorText(int os_error) { return std::generic_category().message(os_error); }

}  // namespace serial
