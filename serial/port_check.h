#pragma once
// The port and cable self-test (no ECU needed): one line per check, each
// ok / warning / failed (or skipped, where the port cannot show it), with the
// reason and what to do.
//
// Two halves, so that every verdict can be tested from made-up facts:
// ProbePort gathers the facts through the device seam, the device node, the
// proc tree (other holders) and sysfs (the USB adapter); JudgePort turns facts
// into lines and does no I/O.
//
// Threads: ProbePort runs on the calling thread and blocks for about a second
// (echo, break, a few dozen single bytes); while it reads, one helper thread
// of its own blocks in the device's Read and hands each chunk back to it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/platform_services.h"
#include "serial/port_holders.h"
#include "serial/serial_device.h"
#include "trace/line_trace.h"

namespace serial {

enum class CheckVerdict { kOk, kWarning, kFailed, kSkipped };

struct CheckLine {
  CheckVerdict verdict = CheckVerdict::kOk;
  std::string name;    // "device", "holders", "adapter", ...
  std::string reason;  // what was found
  std::string fix;     // what to do; empty when nothing
};

// "ok", "warning", "failed", "skipped".
[[nodiscard]] const char* VerdictWord(CheckVerdict verdict);
// "failed   device: /dev/ttyUSB9 does not exist. Fix: ..." (one line).
[[nodiscard]] std::string FormatCheckLine(const CheckLine& line);
// 0 when no check failed, 1 otherwise.
[[nodiscard]] int CheckExitCode(const std::vector<CheckLine>& lines);

// The device node as the file system shows it.
struct DeviceNode {
  bool exists = false;
  bool is_char = false;         // a character device
  bool may_open = false;        // read and write permitted to us
  bool pseudo_terminal = false; // /dev/pts/N: no echo, no break
  std::string owner_group;      // group of the node, e.g. "dialout"
  bool in_group = false;        // member by the user database, not yet in this session
  std::string resolved;         // the node's path with symlinks followed
  bool is_directory = false;
  // A terminal device (sysfs's tty class, or a pty slave); also true where
  // sysfs cannot tell, and the open decides. /dev/null is a character device
  // and no tty.
  bool is_tty = false;
  // When the tty is a console, what it is ("the terminal this program was
  // started from", "the kernel's console" ...): the check would write into
  // it and leave it changed, so it refuses it. Empty otherwise.
  std::string console;
};
// `sysfs_root` tells the device's kind ("/sys"); `proc` this process's
// controlling terminal (/proc/<self>/stat).
[[nodiscard]] DeviceNode InspectDeviceNode(const std::string& path, const std::string& sysfs_root = "/sys",
                                           const ProcView& proc = {});

// The USB adapter behind a tty, from sysfs.
struct UsbAdapter {
  bool found = false;      // the tty is known to sysfs
  bool usb = false;        // it hangs on a USB device
  std::string driver;      // ftdi_sio, ch341, pl2303, cp210x, cdc_acm, serial8250, ...
  std::string vendor_id;   // "0403"
  std::string product_id;  // "6001"
  std::string product;     // the device's own name, when it gives one
  std::optional<int> latency_timer_ms;  // FTDI only
  std::string manufacturer;             // the maker's name, when the device gives one
  std::string serial;                   // its serial number, when it has one
};
// `tty` is the node's name ("ttyUSB0"); `sysfs_root` is normally "/sys".
[[nodiscard]] UsbAdapter ReadUsbAdapter(const std::string& tty, const std::string& sysfs_root);

// One timed exchange on the line.
struct EchoFacts {
  bool tested = false;
  std::vector<std::uint8_t> sent;
  std::vector<std::uint8_t> received;
  double first_byte_ms = 0;  // from the write to the first echo byte
  double byte_time_ms = 0;   // one byte at the line's rate
};

struct BreakFacts {
  bool tested = false;
  bool set_refused = false;     // SetBreak(true) or (false) failed
  double asked_ms = 25;
  double held_ms = 0;           // from the set call to the return of the clear call
  bool zero_received = false;   // a 00 came back
  bool condition_seen = false;  // with a break or framing condition
  double echo_after_ms = 0;     // from the clear call to the 00's arrival
};

struct LatencyFacts {
  bool tested = false;
  int samples = 0;
  int lost = 0;
  double p50_ms = 0;
  double max_ms = 0;
};

struct PortFacts {
  std::string path;        // as given
  bool simulated = false;  // the built-in simulated line: no node, no adapter
  DeviceNode node;
  std::vector<PortHolder> holders;   // other readers
  std::vector<PortHolder> far_ends;  // hold the pseudo-terminal's master as well
  int holders_unchecked = 0;         // processes whose open files could not be read
  UsbAdapter adapter;
  bool open_tried = false;
  OpenResult open;
  std::uint32_t rate_asked = 10400;
  std::uint32_t rate_read_back = 0;  // 0: the device does not say
  EchoFacts echo;
  BreakFacts brk;
  LatencyFacts latency;
};

// Every check's line, in a fixed order.
[[nodiscard]] std::vector<CheckLine> JudgePort(const PortFacts& facts);

struct PortCheckSetup {
  std::string path;            // the device path; for a simulated line a label
  bool simulated = false;
  SerialDevice* device = nullptr;  // the device to check (closed)
  std::string sysfs_root = "/sys";
  ProcView proc;
  core::PlatformServices* platform = nullptr;  // sleeps; nullptr: the system's
  const core::MonotonicClock* clock = nullptr;  // what times are measured with; nullptr: the steady clock
  int latency_samples = 32;
};

[[nodiscard]] PortFacts ProbePort(const PortCheckSetup& setup);

}  // namespace serial
