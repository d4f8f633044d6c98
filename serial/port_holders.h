#pragma once
// Other programs that hold a serial device open. A program that reads a tty
// without locking it (ModemManager probing, brltty, gpsd, a stray `cat`)
// takes every byte it reads away from us, silently; the exclusive open cannot
// keep it out when it came first, nor when it opens later as root. So the
// device is looked for among the open files of every process we may inspect.
//
// A file is the device when stat says it is the same character device; a
// pseudo-terminal's slave also has to be on the same devpts instance (a
// container's /dev/pts/0 has the same device number as ours). A process that
// holds the pseudo-terminal's master as well (socat keeps both ends of the
// pair it makes) is its far end, not another reader. Processes whose open
// files we may not read (other users', as a user that is not root) are
// counted, so that the operator is told they could not be checked.
//
// POSIX (Linux /proc) only; other systems build without this file and find no
// holders.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace serial {

struct PortHolder {
  int pid = 0;
  std::string name;  // the process's short name (/proc/<pid>/comm)
};

// A file as stat tells it.
struct FileIdentity {
  bool char_device = false;
  std::uint64_t device = 0;  // st_dev: the file system (for a pty slave, its devpts instance)
  std::uint64_t rdev = 0;    // st_rdev: the device a character device node stands for
  std::uint64_t inode = 0;
};

// Where to look: the proc tree (a fake one in tests) and the process to leave
// out (ourselves).
struct ProcView {
  std::string root = "/proc";
  int self_pid = 0;  // 0: the running process
  // How a path (the device, a process's fd link) is identified; empty: stat,
  // following links. Tests stand in for files they cannot make, such as a pty
  // of another devpts instance.
  std::function<std::optional<FileIdentity>(const std::string& path)> identify;
};

struct PortHolderSearch {
  std::vector<PortHolder> holders;   // other readers of the device, sorted by pid
  std::vector<PortHolder> far_ends;  // hold the pseudo-terminal's master too, sorted by pid
  int unchecked = 0;                 // processes whose open files could not be read
};

// The processes other than ours that have `device_path` open. Kernel threads
// and zombies hold no files and are not counted as unchecked.
[[nodiscard]] PortHolderSearch SearchPortHolders(const std::string& device_path, const ProcView& view = {});

// SearchPortHolders' other readers alone.
[[nodiscard]] std::vector<PortHolder> FindPortHolders(const std::string& device_path,
                                                      const ProcView& view = {});

// The operator's line: "/dev/ttyUSB0 is also open in ModemManager (pid 812)",
// followed for the known port grabbers by the usual fix. Empty for no holders.
[[nodiscard]] std::string DescribePortHolders(const std::string& device_path,
                                              const std::vector<PortHolder>& holders);

// "socat (pid 812) holds the master of /dev/pts/3 as well: the far end of the
// pseudo-terminal, not another reader". Empty for none.
[[nodiscard]] std::string DescribeFarEnds(const std::string& device_path, const std::vector<PortHolder>& far_ends);

// "the open files of 12 processes of other users could not be read: one of
// them may hold /dev/ttyUSB0 (run the check as root to see them all)". Empty
// for 0.
[[nodiscard]] std::string DescribeUncheckedHolders(const std::string& device_path, int unchecked);

}  // namespace serial
