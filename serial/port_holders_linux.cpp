#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "core/decimal_text.h"
#include "serial/port_holders.h"

namespace serial {

namespace {

std::optional<FileIdentity> StatIdentity(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{S_ISCHR(st.st_mode), static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_rdev), static_cast<std::uint64_t>(st.st_ino)};
}

// Unix 98 pseudo-terminal slaves have majors 136 to 143, the master
// multiplexer is 5:2.
bool IsPtySlave(std::uint64_t rdev) {
  const auto m = major(static_cast<dev_t>(rdev));
  return m >= 136 && m <= 143;
}
int PtyIndex(std::uint64_t rdev) {
  const auto d = static_cast<dev_t>(rdev);
  return static_cast<int>((major(d) - 136) * 256 + minor(d));
}
bool IsPtyMaster(const FileIdentity& f) { return f.char_device && f.rdev == makedev(5, 2); }

class Search {
 public:
  Search(const std::string& device_path, const ProcView& view) : view_(view), device_(Identify(device_path)) {
    if (device_ && device_->char_device && IsPtySlave(device_->rdev)) slave_index_ = PtyIndex(device_->rdev);
  }

  [[nodiscard]] bool found_device() const { return device_.has_value(); }

  // One process's open files: whether it holds the device, and the master
  // of the device's pseudo-terminal.
  enum class Holds { kNothing, kDevice, kBothEnds, kUnreadable };
  Holds Look(const std::string& process_dir) {
    const std::string fd_dir = process_dir + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(fd_dir.c_str()), closedir);
    if (!dir) return (errno == ENOENT || errno == ESRCH) ? Holds::kNothing : Holds::kUnreadable;
    bool device = false;
    bool master = false;
    while (const dirent* entry = readdir(dir.get())) {
      if (entry->d_name[0] == '.') continue;
      const std::optional<FileIdentity> file = Identify(fd_dir + "/" + entry->d_name);
      if (!file) continue;  // closed meanwhile
      if (Same(*file)) device = true;
      if (slave_index_ >= 0 && IsPtyMaster(*file) && MasterIndex(process_dir, entry->d_name) == slave_index_) {
        master = true;
      }
    }
    if (!device) return Holds::kNothing;
    return master ? Holds::kBothEnds : Holds::kDevice;
  }

 private:
  std::optional<FileIdentity> Identify(const std::string& path) const {
    return view_.identify ? view_.identify(path) : StatIdentity(path);
  }

  // The same device: the same device number, and for a pty slave also the
  // same devpts instance. Anything else (a plain file given as the port):
  // the same file.
  bool Same(const FileIdentity& file) const {
    if (device_->char_device) {
      if (!file.char_device || file.rdev != device_->rdev) return false;
      return !IsPtySlave(device_->rdev) || file.device == device_->device;
    }
    return !file.char_device && file.device == device_->device && file.inode == device_->inode;
  }

  // A master's pty index, from the fd's fdinfo ("tty-index:\t3"); -1 unknown.
  int MasterIndex(const std::string& process_dir, const char* fd) const {
    std::ifstream info(process_dir + "/fdinfo/" + fd);
    std::string line;
    while (std::getline(info, line)) {
      if (line.rfind("tty-index:", 0) != 0) continue;
      std::size_t at = line.find_first_not_of(" \t", 10);
      if (at == std::string::npos) return -1;
      const auto value = core::ParseDecimalDigits(line.substr(at));
      return value && *value <= static_cast<std::uint32_t>(INT_MAX) ? static_cast<int>(*value) : -1;
    }
    return -1;
  }

  const ProcView& view_;
  const std::optional<FileIdentity> device_;
  int slave_index_ = -1;  // the device's pty index when it is a pty slave
};

std::string ProcessName(const std::string& process_dir) {
  std::ifstream comm(process_dir + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? std::string("an unnamed process") : name;
}

// Kernel threads and zombies have an empty command line and no open files;
// whether theirs can be read does not matter. A missing or unreadable
// command line does not tell.
bool HoldsNoFiles(const std::string& process_dir) {
  std::ifstream cmdline(process_dir + "/cmdline");
  if (!cmdline) return false;
  return cmdline.peek() == std::ifstream::traits_type::eof();
}

int PidOf(const char* name) {
  const auto value = core::ParseDecimalDigits(name);
  if (!value || *value > static_cast<std::uint32_t>(INT_MAX)) return 0;
  return static_cast<int>(*value);
}

}  // namespace

PortHolderSearch SearchPortHolders(const std::string& device_path, const ProcView& view) {
  PortHolderSearch result;
  Search search(device_path, view);
  if (!search.found_device()) return result;
  const int self = view.self_pid != 0 ? view.self_pid : static_cast<int>(getpid());
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir(view.root.c_str()), closedir);
  if (!proc) return result;
  while (const dirent* entry = readdir(proc.get())) {
    const int pid = PidOf(entry->d_name);
    if (pid == 0 || pid == self) continue;
    const std::string process_dir = view.root + "/" + entry->d_name;
    switch (search.Look(process_dir)) {
      case Search::Holds::kNothing: break;
      case Search::Holds::kDevice: result.holders.push_back({pid, ProcessName(process_dir)}); break;
      case Search::Holds::kBothEnds: result.far_ends.push_back({pid, ProcessName(process_dir)}); break;
      case Search::Holds::kUnreadable:
        if (!HoldsNoFiles(process_dir)) ++result.unchecked;
        break;
    }
  }
  const auto by_pid = [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; };
  std::sort(result.holders.begin(), result.holders.end(), by_pid);
  std::sort(result.far_ends.begin(), result.far_ends.end(), by_pid);
  return result;
}

}  // namespace serial
