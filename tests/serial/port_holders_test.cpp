// Other holders of a tty: found through the real /proc with a pty held by a
// child of the test, and through a proc tree laid out in a temporary folder
// for what a real system will not show on demand.

#include "serial/port_holders.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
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
  explicit Holder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release_[1]);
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
    comm.StartComm();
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
  std::vector<PortHolder> Find(const std::string& path, int self = 1) {
    return FindPortHolders(path, ProcView{fs::path(dir.path()).string(), self});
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

TEST_F(FakeProc, MissingDeviceOrProcTreeFindsNothing) {
  ASSERT_TRUE(pty.ok());
  Process(812, "cat", {pty.slave_path()});
  EXPECT_TRUE(Find("/dev/no-such-tty").empty());
  EXPECT_TRUE(FindPortHolders(pty.slave_path(), ProcView{(fs::path(dir.path()) / "nope").string(), 1}).empty());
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
