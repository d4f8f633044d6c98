#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "core/decimal_text.h"
#include "serial/port_holders.h"

namespace serial {

namespace {

// The device as it can appear in a process's fd links.
struct DeviceIdentity {
  std::string path;
  std::string resolved;  // symlinks followed, empty when it cannot be resolved
  bool is_char = false;
  dev_t rdev = 0;
};

DeviceIdentity IdentityOf(const std::string& device_path) {
  DeviceIdentity id;
  id.path = device_path;
  if (char* real = realpath(device_path.c_str(), nullptr)) {
    id.resolved = real;
    std::free(real);
  }
  struct stat st {};
  if (stat(device_path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    id.is_char = true;
    id.rdev = st.st_rdev;
  }
  return id;
}

std::string LinkTarget(const std::string& link) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool HoldsDevice(const std::string& fd_dir, const DeviceIdentity& id) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(fd_dir.c_str()), closedir);
  if (!dir) return false;  // not ours to look at, or gone meanwhile
  while (const dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    const std::string link = fd_dir + "/" + entry->d_name;
    const std::string target = LinkTarget(link);
    // Sockets, pipes and anonymous inodes read "socket:[…]" and the like.
    if (target.empty() || target[0] != '/') continue;
    if (target == id.path || (!id.resolved.empty() && target == id.resolved)) return true;
    if (!id.is_char) continue;
    struct stat st {};
    if (stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == id.rdev) return true;
  }
  return false;
}

std::string ProcessName(const std::string& process_dir) {
  std::ifstream comm(process_dir + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? std::string("an unnamed process") : name;
}

int PidOf(const char* name) {
  const auto value = core::ParseDecimalDigits(name);
  if (!value || *value > static_cast<std::uint32_t>(INT_MAX)) return 0;
  return static_cast<int>(*value);
}

}  // namespace

std::vector<PortHolder> FindPortHolders(const std::string& device_path, const ProcView& view) {
  std::vector<PortHolder> holders;
  const DeviceIdentity id = IdentityOf(device_path);
  const int self = view.self_pid != 0 ? view.self_pid : static_cast<int>(getpid());
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir(view.root.c_str()), closedir);
  if (!proc) return holders;
  while (const dirent* entry = readdir(proc.get())) {
    const int pid = PidOf(entry->d_name);
    if (pid == 0 || pid == self) continue;
    const std::string process_dir = view.root + "/" + entry->d_name;
    if (HoldsDevice(process_dir + "/fd", id)) holders.push_back({pid, ProcessName(process_dir)});
  }
  std::sort(holders.begin(), holders.end(),
            [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  return holders;
}

}  // namespace serial
