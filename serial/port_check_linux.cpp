// The device node's facts for the port check, from stat and the user
// database.
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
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

}  // namespace

DeviceNode InspectDeviceNode(const std::string& path) {
  DeviceNode n;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return n;
  n.exists = true;
  if (char* real = realpath(path.c_str(), nullptr)) {
    n.resolved = real;
    std::free(real);
  }
  n.is_char = S_ISCHR(st.st_mode);
  n.pseudo_terminal = n.is_char && IsPtySlave(st.st_rdev);
  n.may_open = access(path.c_str(), R_OK | W_OK) == 0;
  if (const group* g = getgrgid(st.st_gid)) n.owner_group = g->gr_name;
  n.in_group = !InGroup(st.st_gid) && InGroupByName(st.st_gid);
  return n;
}

}  // namespace serial
