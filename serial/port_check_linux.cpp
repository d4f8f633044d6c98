// The device node's facts for the port check, from stat, sysfs, the proc
// tree and the user database.
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "serial/port_check.h"

namespace serial {

namespace {

// Unix 98 pseudo-terminal slaves have majors 136 to 143.
bool IsPtySlave(dev_t rdev) { return major(rdev) >= 136 && major(rdev) <= 143; }

bool InGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  return false;
}

bool InGroupByName(gid_t gid) {
  // Membership granted since this session began shows only in the database.
  const group* g = getgrgid(gid);
  if (g == nullptr || g->gr_mem == nullptr) return false;
  const char* user = getlogin();
  if (user == nullptr) user = std::getenv("USER");
  if (user == nullptr) return false;
  for (char** m = g->gr_mem; *m != nullptr; ++m) {
    if (std::string(*m) == user) return true;
  }
  return false;
}

std::string DevName(dev_t rdev) { return std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)); }

// The kernel's name of a character device ("ttyS0", "tty", "null") and
// whether it is a terminal, from /sys/dev/char/<major>:<minor>. Pty slaves
// are not in sysfs; without sysfs at all nothing is known.
struct SysfsChar {
  bool known = false;
  bool tty = false;
  std::string name;
};
SysfsChar LookUpChar(dev_t rdev, const std::string& sysfs_root) {
  namespace fs = std::filesystem;
  SysfsChar c;
  std::error_code ec;
  const fs::path entry = fs::path(sysfs_root) / "dev" / "char" / DevName(rdev);
  const fs::path device = fs::canonical(entry, ec);
  if (ec) return c;
  c.known = true;
  c.name = device.filename().string();
  const fs::path subsystem = fs::canonical(device / "subsystem", ec);
  c.tty = !ec && subsystem.filename() == "tty";
  return c;
}

bool SysfsKnowsDevices(const std::string& sysfs_root) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(sysfs_root) / "dev" / "char", ec);
}

// The consoles the kernel writes its messages to ("tty0 ttyS0").
bool IsKernelConsole(const std::string& name, const std::string& sysfs_root) {
  std::ifstream active(std::filesystem::path(sysfs_root) / "class" / "tty" / "console" / "active");
  std::string listed;
  while (active >> listed) {
    if (listed == name) return true;
  }
  return false;
}

// This process's controlling terminal from field 7 of /proc/<self>/stat
// (its device number: minor in bits 0-7 and 20-31, major in 8-19); 0: none.
dev_t ControllingTerminal(const ProcView& proc) {
  const int self = proc.self_pid != 0 ? proc.self_pid : static_cast<int>(getpid());
  std::ifstream stat_file(proc.root + "/" + std::to_string(self) + "/stat");
  std::string text;
  std::getline(stat_file, text);
  // The name in field 2 may hold spaces and brackets: count after its end.
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(text.substr(name_end + 1));
  std::string state, ppid, pgrp, session;
  long long tty_nr = 0;
  if (!(fields >> state >> ppid >> pgrp >> session >> tty_nr) || tty_nr <= 0) return 0;
  const auto nr = static_cast<unsigned long long>(tty_nr);
  return makedev(static_cast<unsigned>((nr >> 8) & 0xfff), static_cast<unsigned>((nr & 0xff) | ((nr >> 12) & 0xfff00)));
}

// The consoles every Linux has at fixed numbers: /dev/tty, /dev/console and
// the virtual consoles /dev/tty0 to /dev/tty63.
std::string FixedConsole(dev_t rdev) {
  if (rdev == makedev(5, 0)) return "the controlling terminal of whoever opens it";
  if (rdev == makedev(5, 1)) return "the system console";
  if (major(rdev) == 4 && minor(rdev) < 64) return "a virtual console";
  return {};
}

// What console a tty is, if it is one.
std::string ConsoleOf(dev_t rdev, const SysfsChar& sysfs, const std::string& sysfs_root, const ProcView& proc) {
  if (std::string fixed = FixedConsole(rdev); !fixed.empty()) return fixed;
  if (rdev == ControllingTerminal(proc)) return "the terminal this program was started from";
  if (sysfs.known && IsKernelConsole(sysfs.name, sysfs_root)) return "the kernel's console";
  return {};
}

}  // namespace

DeviceNode InspectDeviceNode(const std::string& path, const std::string& sysfs_root, const ProcView& proc) {
  DeviceNode n;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return n;
  n.exists = true;
  if (char* real = realpath(path.c_str(), nullptr)) {
    n.resolved = real;
    std::free(real);
  }
  n.is_directory = S_ISDIR(st.st_mode);
  n.is_char = S_ISCHR(st.st_mode);
  n.pseudo_terminal = n.is_char && IsPtySlave(st.st_rdev);
  if (n.is_char) {
    const SysfsChar sysfs = LookUpChar(st.st_rdev, sysfs_root);
    n.is_tty = n.pseudo_terminal || sysfs.tty || !FixedConsole(st.st_rdev).empty() ||
               (!sysfs.known && !SysfsKnowsDevices(sysfs_root));
    if (n.is_tty) n.console = ConsoleOf(st.st_rdev, sysfs, sysfs_root, proc);
  }
  n.may_open = access(path.c_str(), R_OK | W_OK) == 0;
  if (const group* g = getgrgid(st.st_gid)) n.owner_group = g->gr_name;
  n.in_group = !InGroup(st.st_gid) && InGroupByName(st.st_gid);
  return n;
}

}  // namespace serial
