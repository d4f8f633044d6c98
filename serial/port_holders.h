#pragma once
// Other programs that hold a serial device open. A program that reads a tty
// without locking it (ModemManager probing, brltty, gpsd, a stray `cat`)
// takes every byte it reads away from us, silently; the exclusive open cannot
// keep it out when it came first, nor when it opens later as root. So the
// device is looked for among the open files of every process we may inspect.
//
// POSIX (Linux /proc) only; other systems build without this file and find no
// holders.

#include <string>
#include <vector>

namespace serial {

struct PortHolder {
  int pid = 0;
  std::string name;  // the process's short name (/proc/<pid>/comm)
};

// Where to look: the proc tree (a fake one in tests) and the process to leave
// out (ourselves).
struct ProcView {
  std::string root = "/proc";
  int self_pid = 0;  // 0: the running process
};

// The processes other than ours that have `device_path` open: by the path,
// by the path it resolves to, or by the same character device number.
// Processes whose open files we may not read are skipped. Sorted by pid.
[[nodiscard]] std::vector<PortHolder> FindPortHolders(const std::string& device_path,
                                                      const ProcView& view = {});

// The operator's line: "/dev/ttyUSB0 is also open in ModemManager (pid 812)",
// followed for the known port grabbers by the usual fix. Empty for no holders.
[[nodiscard]] std::string DescribePortHolders(const std::string& device_path,
                                              const std::vector<PortHolder>& holders);

}  // namespace serial
