// Other holders of a tty: found through the real /proc with a pty held by a
// child of the test, and through a proc tree laid out in a temporary folder
// for what a real system will not show on demand.

#include "serial/port_holders.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/window_queue.h"
#include "serial/comm32.h"
#include "serial/linux_serial_device.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace serial {
namespace {

namespace fs = std::filesystem;
using kline_test::PtyPair;
using kline_test::TempDir;

// A child process that opens `path` (without any lock, as `cat` does) and
// keeps it open until destroyed.
class Holder {
 public:
  // `keeps_ours`: the child keeps the files it inherits (the pty's master,
  // as socat holds the master of the pair it makes).
  explicit Holder(const std::string& path, bool keeps_ours = false) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Nothing of the parent's (the pty's master above all): a program of
      // its own, as `cat` would be.
      close(ready[0]);
      close(release_[1]);
      for (int fd = 3; fd < 1024 && !keeps_ours; ++fd) {
        if (fd != ready[1] && fd != release_[0]) close(fd);
      }
      const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
      const char ok = fd >= 0 ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release_[0], &c, 1);  // until the parent closes its end
      _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    char ok = 'n';
    opened_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
  }
  ~Holder() { Release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  void Release() {
    if (pid_ <= 0) return;
    close(release_[1]);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  [[nodiscard]] bool opened() const { return opened_; }
  [[nodiscard]] int pid() const { return pid_; }

 private:
  int release_[2] = {-1, -1};
  int pid_ = -1;
  bool opened_ = false;
};

bool Listed(const std::vector<PortHolder>& holders, int pid) {
  for (const auto& h : holders) {
    if (h.pid == pid) return true;
  }
  return false;
}

TEST(PortHolders, ChildHoldingAPtyIsFoundByItsPathAndBySymlink) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  EXPECT_TRUE(FindPortHolders(pty.slave_path()).empty()) << "nobody holds a fresh pty";

  Holder holder(pty.slave_path());
  ASSERT_TRUE(holder.opened());
  const auto holders = FindPortHolders(pty.slave_path());
  ASSERT_TRUE(Listed(holders, holder.pid()));

  TempDir dir("port-holders");
  const fs::path link = fs::path(dir.path()) / "ttyKLINE";
  fs::create_symlink(pty.slave_path(), link);
  EXPECT_TRUE(Listed(FindPortHolders(link.string()), holder.pid()));

  holder.Release();
  EXPECT_TRUE(FindPortHolders(pty.slave_path()).empty());
}

TEST(PortHolders, OpenIsRefusedWhileAnotherProgramReadsThePort) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Holder holder(pty.slave_path());
  ASSERT_TRUE(holder.opened());

  LinuxSerialDevice device(pty.slave_path());
  LinkSettings settings;
  settings.baud_rate = 10400;
  const OpenResult refused = device.Open(settings);
  EXPECT_EQ(refused.failure, OpenFailure::kCannotOpen);
  EXPECT_EQ(refused.os_error, EBUSY);
  EXPECT_EQ(refused.detail.rfind(pty.slave_path() + " is also open in ", 0), 0u) << refused.detail;
  EXPECT_NE(refused.detail.find("(pid " + std::to_string(holder.pid()) + ")"), std::string::npos);

  // Through the component: the operator's message stays, the names follow.
  LinuxDeviceProvider provider({{3, pty.slave_path()}});
  core::PlainWindowQueue queue;
  TComm32 comm(provider, queue);
  comm.CommPort = "\\\\.\\COM3";
  comm.BaudRate = 10400;
  try {
    (void)comm.StartComm();
    ADD_FAILURE() << "open succeeded";
  } catch (const ECommsError& e) {
    EXPECT_STREQ(e.what(), kMsgCannotOpen);
    // The holders' line names the device itself: it is the whole second line.
    EXPECT_EQ(e.detail(), refused.detail);
    EXPECT_EQ(OpenFailureDetail(pty.slave_path(), EBUSY, refused.detail), refused.detail);
  }
  EXPECT_FALSE(comm.Enabled());

  holder.Release();
  const OpenResult opened = device.Open(settings);
  EXPECT_TRUE(opened.ok()) << opened.os_error;
  device.Close();
}

// socat's pty pair: the far end holds the master and keeps the slave open.
// The open goes ahead, and the search names it as the far end.
TEST(PortHolders, AProgramHoldingBothEndsOfThePtyDoesNotStopTheOpen) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Holder far_end(pty.slave_path(), /*keeps_ours=*/true);
  ASSERT_TRUE(far_end.opened());
  const PortHolderSearch found = SearchPortHolders(pty.slave_path());
  EXPECT_TRUE(found.holders.empty());
  ASSERT_EQ(found.far_ends.size(), 1u);
  EXPECT_EQ(found.far_ends[0].pid, far_end.pid());

  LinuxSerialDevice device(pty.slave_path());
  LinkSettings settings;
  settings.baud_rate = 10400;
  const OpenResult opened = device.Open(settings);
  EXPECT_TRUE(opened.ok()) << opened.detail;
  device.Close();
}

// A proc tree of our own: the cases a live system will not show on demand.
class FakeProc : public ::testing::Test {
 protected:
  TempDir dir{"port-holders"};
  PtyPair pty;

  void Process(int pid, const std::string& name, const std::vector<std::string>& fd_targets) {
    const fs::path p = fs::path(dir.path()) / std::to_string(pid);
    fs::create_directories(p / "fd");
    std::ofstream(p / "comm") << name << "\n";
    int fd = 0;
    for (const auto& target : fd_targets) fs::create_symlink(target, p / "fd" / std::to_string(fd++));
  }
  // A process whose fd folder cannot be listed (a file stands in for it:
  // root reads every folder), with its command line or none.
  void Unreadable(int pid, const std::optional<std::string>& cmdline) {
    const fs::path p = fs::path(dir.path()) / std::to_string(pid);
    fs::create_directories(p);
    std::ofstream(p / "fd") << "";
    std::ofstream(p / "comm") << "hidden\n";
    if (cmdline) std::ofstream(p / "cmdline") << *cmdline;
  }
  void FdInfo(int pid, int fd, const std::string& text) {
    const fs::path p = fs::path(dir.path()) / std::to_string(pid) / "fdinfo";
    fs::create_directories(p);
    std::ofstream(p / std::to_string(fd)) << text;
  }
  std::string FdPath(int pid, int fd) const {
    return (fs::path(dir.path()) / std::to_string(pid) / "fd" / std::to_string(fd)).string();
  }
  std::string PathOf(const std::string& name) const { return (fs::path(dir.path()) / name).string(); }
  PortHolderSearch Search(const std::string& path, int self = 1) {
    return SearchPortHolders(path, ProcView{fs::path(dir.path()).string(), self, {}});
  }
  std::vector<PortHolder> Find(const std::string& path, int self = 1) {
    return FindPortHolders(path, ProcView{fs::path(dir.path()).string(), self, {}});
  }
};

TEST_F(FakeProc, HoldersByPathAndDeviceNumberSortedAndNamedWhileOthersAreSkipped) {
  ASSERT_TRUE(pty.ok());
  // Another name for the same device node: only the device number tells.
  const fs::path alias = fs::path(dir.path()) / "alias";
  fs::create_symlink(pty.slave_path(), alias);

  Process(812, "ModemManager", {"socket:[1234]", "/dev/null", pty.slave_path()});
  Process(77, "gpsd", {alias.string()});
  Process(90, "bash", {"/dev/null", "pipe:[5]", "anon_inode:[eventfd]"});
  Process(1, "kline-tester", {pty.slave_path()});  // ourselves
  // A process whose open files we may not list: its fd folder cannot be read.
  fs::create_directories(fs::path(dir.path()) / "555");
  std::ofstream(fs::path(dir.path()) / "555" / "fd") << "";
  fs::create_directories(fs::path(dir.path()) / "self");
  std::ofstream(fs::path(dir.path()) / "uptime") << "1.0\n";

  const auto holders = Find(pty.slave_path());
  ASSERT_EQ(holders.size(), 2u);
  EXPECT_EQ(holders[0].pid, 77);
  EXPECT_EQ(holders[0].name, "gpsd");
  EXPECT_EQ(holders[1].pid, 812);
  EXPECT_EQ(holders[1].name, "ModemManager");

  // When we are not pid 1, pid 1 holds it too.
  EXPECT_EQ(Find(pty.slave_path(), 4242).size(), 3u);
}

// The far end of a pseudo-terminal pair: socat holds the master of the pty
// it made and keeps the slave open too. It is what the port talks to, not a
// thief; a process holding the master of another pty is nothing to us.
TEST_F(FakeProc, AProcessHoldingThePtysOwnMasterIsItsFarEnd) {
  ASSERT_TRUE(pty.ok());
  const std::string index = pty.slave_path().substr(pty.slave_path().find_last_of('/') + 1);
  Process(812, "socat", {"/dev/ptmx", pty.slave_path(), "/dev/ptmx"});
  FdInfo(812, 0, "pos:\t0\nflags:\t02\nmnt_id:\t24\ntty-index:\t" + index + "\n");
  FdInfo(812, 2, "tty-index:\t" + std::to_string(std::stoi(index) + 1) + "\n");
  Process(900, "cat", {pty.slave_path(), "/dev/ptmx"});  // a reader with some other pty's master
  FdInfo(900, 1, "tty-index:\t" + std::to_string(std::stoi(index) + 7) + "\n");

  const PortHolderSearch found = Search(pty.slave_path());
  ASSERT_EQ(found.far_ends.size(), 1u);
  EXPECT_EQ(found.far_ends[0].pid, 812);
  ASSERT_EQ(found.holders.size(), 1u);
  EXPECT_EQ(found.holders[0].pid, 900);
  EXPECT_EQ(DescribeFarEnds("/dev/pts/3", found.far_ends),
            "socat (pid 812) holds the master of /dev/pts/3 as well: the far end of the pseudo-terminal, not another "
            "reader");

  // The open goes ahead with only the far end there.
  fs::remove_all(fs::path(dir.path()) / "900");
  EXPECT_TRUE(Find(pty.slave_path()).empty());
}

// A pty slave is the same only on the same devpts instance: a container's
// /dev/pts/N has our pty's device number. Any other device node stands for
// its device wherever it lies (a container's own node for a USB adapter).
TEST_F(FakeProc, APtyOfAnotherDevptsInstanceIsNotOursButAnotherNodeOfTheSameAdapterIs) {
  const std::string ours = PathOf("pts-ours");
  const std::string adapter = PathOf("ttyUSB0");
  const FileIdentity our_pty{true, 27, makedev(136, 0), 3};
  const FileIdentity container_pty{true, 901, makedev(136, 0), 3};
  const FileIdentity usb{true, 6, makedev(188, 0), 400};
  const FileIdentity usb_in_container{true, 902, makedev(188, 0), 17};
  Process(300, "container-shell", {"/dev/pts/0"});
  Process(301, "getty", {"/dev/pts/0"});
  Process(302, "container-cat", {"/dev/ttyUSB0"});
  std::map<std::string, FileIdentity> identities = {
      {ours, our_pty},
      {adapter, usb},
      {FdPath(300, 0), container_pty},
      {FdPath(301, 0), our_pty},
      {FdPath(302, 0), usb_in_container},
  };
  ProcView view{fs::path(dir.path()).string(), 1, [&](const std::string& path) -> std::optional<FileIdentity> {
                  const auto it = identities.find(path);
                  if (it == identities.end()) return std::nullopt;
                  return it->second;
                }};
  const auto pty_holders = FindPortHolders(ours, view);
  ASSERT_EQ(pty_holders.size(), 1u);
  EXPECT_EQ(pty_holders[0].pid, 301);
  const auto adapter_holders = FindPortHolders(adapter, view);
  ASSERT_EQ(adapter_holders.size(), 1u);
  EXPECT_EQ(adapter_holders[0].pid, 302);
}

// As a user who is not root, other users' open files cannot be read: they
// are counted (not kernel threads, which hold none), so that the operator
// is not told that nobody has the port open.
TEST_F(FakeProc, ProcessesWhoseOpenFilesCannotBeReadAreCounted) {
  ASSERT_TRUE(pty.ok());
  Process(40, "cat", {"/dev/null"});
  Unreadable(41, "/usr/sbin/ModemManager");
  Unreadable(42, std::nullopt);  // no command line to read either
  Unreadable(2, "");             // a kernel thread
  const PortHolderSearch found = Search(pty.slave_path());
  EXPECT_TRUE(found.holders.empty());
  EXPECT_EQ(found.unchecked, 2);
  EXPECT_EQ(DescribeUncheckedHolders("/dev/ttyUSB0", 2),
            "the open files of 2 processes of other users could not be read: one of them may hold /dev/ttyUSB0 (run "
            "as root to see them all)");
  EXPECT_EQ(DescribeUncheckedHolders("/dev/ttyUSB0", 0), "");
}

TEST_F(FakeProc, MissingDeviceOrProcTreeFindsNothing) {
  ASSERT_TRUE(pty.ok());
  Process(812, "cat", {pty.slave_path()});
  EXPECT_TRUE(Find("/dev/no-such-tty").empty());
  EXPECT_TRUE(FindPortHolders(pty.slave_path(), ProcView{(fs::path(dir.path()) / "nope").string(), 1, {}}).empty());
}

TEST(PortHoldersText, NamesEveryHolderAndTheUsualFix) {
  struct Case {
    const char* what;
    std::vector<PortHolder> holders;
    std::string expected;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"unknown program",
       {{900, "cat"}},
       "/dev/ttyUSB0 is also open in cat (pid 900): close it and open the port again"},
      {"modem manager",
       {{812, "ModemManager"}},
       "/dev/ttyUSB0 is also open in ModemManager (pid 812): ModemManager probes serial adapters "
       "for modems: stop it (sudo systemctl stop ModemManager) or install the package's udev "
       "rule, which tells it to leave K-line adapters alone"},
      {"three, two known",
       {{77, "gpsd"}, {90, "minicom"}, {812, "brltty"}},
       "/dev/ttyUSB0 is also open in gpsd (pid 77), minicom (pid 90) and brltty (pid 812): "
       "brltty takes USB serial adapters for braille displays: without a braille display, "
       "remove it (sudo apt remove brltty); gpsd takes serial ports for GPS receivers: stop it "
       "(sudo systemctl stop gpsd.socket gpsd)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribePortHolders("/dev/ttyUSB0", c.holders), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace serial
