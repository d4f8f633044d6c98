// TComm32 on the POSIX device over a real pseudo-terminal: the slave is the
// port, the master the far end of the cable.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial/comm32.h"
#include "serial/link_control.h"
#include "serial/linux_serial_device.h"
#include "serial/port_check.h"
#include "serial/termios2_linux.h"
#include "tests/support/comm_event_recorder.h"
#include "tests/support/pty_pair.h"

namespace serial {
namespace {

using kline_test::CommEventRecorder;
using kline_test::PtyPair;
using Bytes = std::vector<std::uint8_t>;
using Events = std::vector<std::string>;

constexpr auto kPatience = std::chrono::seconds(10);

// What the process has running and open, from /proc.
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

bool HoldsOpen(const std::string& path) {
  bool found = false;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[512];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) found = true;
    }
    closedir(d);
  }
  return found;
}

// Waits for a condition that no event announces (a thread ending).
template <typename Pred>
bool EventuallyTrue(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class Comm32Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    provider.SetPath(2, pty.slave_path());
    KLineOnCom2(*comm);
  }

  static void KLineOnCom2(TComm32& c) {
    UseKLineSettings(c);
    c.CommPort = "\\\\.\\COM2";
  }

  std::string OpenFailure(TComm32& c, int* os_error = nullptr, std::string* detail = nullptr) {
    try {
      (void)c.StartComm();
    } catch (const ECommsError& e) {
      if (os_error) *os_error = e.os_error();
      if (detail) *detail = e.detail();
      return e.what();
    }
    return "opened";
  }

  PtyPair pty;
  LinuxDeviceProvider provider;
  core::PlainWindowQueue queue;
  std::unique_ptr<TComm32> comm = std::make_unique<TComm32>(provider, queue);
  CommEventRecorder rec{*comm};
};

TEST_F(Comm32Pty, OpensAt10400Raw8N1AsTheFarEndSees) {
  ASSERT_TRUE(comm->StartComm());
  termios2::Rates rates;
  ASSERT_EQ(termios2::ReadRates(pty.master(), rates), 0);
  EXPECT_EQ(rates.output, 10400u);
  EXPECT_TRUE(rates.input_follows_output);

  termios t{};
  ASSERT_EQ(tcgetattr(pty.master(), &t), 0);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ISTRIP | ICRNL | INLCR | IGNCR | IGNBRK | BRKINT | IGNPAR),
            0u);
  EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  // A pseudo-terminal has no break or modem lines; asking is harmless.
  EXPECT_TRUE(comm->EscapeCommFunction(SETBREAK));
  EXPECT_TRUE(comm->EscapeCommFunction(CLRBREAK));
}

TEST_F(Comm32Pty, PortHeldElsewhereCannotBeOpenedUntilLetGo) {
  // Another program holding the port (root passes TIOCEXCL, so flock decides).
  const int other = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  int os_error = 0;
  std::string detail;
  EXPECT_EQ(OpenFailure(*comm, &os_error, &detail), "Error opening com port");
  EXPECT_EQ(os_error, EBUSY);
  EXPECT_EQ(detail, pty.slave_path() + ": Device or resource busy; another program holds the port");
  EXPECT_FALSE(comm->Enabled());
  ::close(other);
  EXPECT_TRUE(comm->StartComm());

  // And while we hold it, a second component is refused.
  TComm32 second(provider, queue);
  KLineOnCom2(second);
  EXPECT_EQ(OpenFailure(second), "Error opening com port");
  comm->StopComm();
  EXPECT_TRUE(second.StartComm());
}

// The errno a program that does not lock gets when it opens the port; such
// a program runs as an ordinary user, since root passes TIOCEXCL.
int OpenErrnoOfAnotherUser(const std::string& path) {
  if (geteuid() != 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(200);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    _exit(fd < 0 ? errno : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(Comm32Pty, ProgramsThatDoNotLockAreKeptOutWhileOpen) {
  ASSERT_EQ(chmod(pty.slave_path().c_str(), 0666), 0);
  ASSERT_TRUE(comm->StartComm());
  const int while_open = OpenErrnoOfAnotherUser(pty.slave_path());
  if (while_open == 200) GTEST_SKIP() << "cannot switch to another user here";
  EXPECT_EQ(while_open, EBUSY);
  comm->StopComm();
  EXPECT_EQ(OpenErrnoOfAnotherUser(pty.slave_path()), 0);
}

// A user outside the group that owns the port is told which group to join.
TEST_F(Comm32Pty, NoPermissionNamesTheGroupThatOwnsThePort) {
  ASSERT_EQ(chown(pty.slave_path().c_str(), 0, 5), 0);  // group 5, "tty" on Debian
  ASSERT_EQ(chmod(pty.slave_path().c_str(), 0660), 0);
  struct group* owner = getgrgid(5);
  ASSERT_NE(owner, nullptr);
  const std::string group_name = owner->gr_name;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = geteuid() == 0 ? fork() : -1;
  if (child < 0) GTEST_SKIP() << "needs root to act as another user";
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(200);
    LinuxSerialDevice device(pty.slave_path());
    const OpenResult r = device.Open(LinkSettings{});
    const std::string said = std::to_string(r.os_error) + "|" + r.detail;
    (void)!::write(pipe_fds[1], said.data(), said.size());
    _exit(0);
  }
  ::close(pipe_fds[1]);
  char buffer[512] = {};
  const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer - 1);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 200) GTEST_SKIP() << "cannot switch user";
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)),
            std::to_string(EACCES) + "|the user must be in the group " + group_name +
                " that owns the device, then log in again");
}

TEST_F(Comm32Pty, PathsThatAreNoPortGiveTheirMessages) {
  char dir_template[] = "/tmp/kline-notty-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string plain_file = dir + "/plain";
  ASSERT_EQ(::close(::open(plain_file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);

  struct Case {
    const char* name;
    std::string path;
    const char* message;
    int os_error;
    std::string detail;  // the error box's second line
  };
  const Case cases[] = {
      {"missing node", dir + "/ttyUSB9", "Error opening com port", ENOENT,
       dir + "/ttyUSB9: No such file or directory"},
      {"a directory", dir, "Error opening com port", EISDIR, dir + ": Is a directory"},
      {"char device that is no tty", "/dev/null", "File handle is not a comm handle. ", ENOTTY,
       "/dev/null: Inappropriate ioctl for device"},
      {"regular file", plain_file, "File handle is not a comm handle. ", ENOTTY,
       plain_file + ": Inappropriate ioctl for device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    provider.SetPath(2, c.path);
    int os_error = 0;
    std::string detail;
    EXPECT_EQ(OpenFailure(*comm, &os_error, &detail), c.message);
    EXPECT_EQ(os_error, c.os_error);
    EXPECT_EQ(detail, c.detail);
    EXPECT_FALSE(comm->Enabled());
    if (c.path.rfind(dir, 0) == 0) {  // stdin may be /dev/null
      EXPECT_FALSE(HoldsOpen(c.path));
    }
  }
  comm->CommPort = "\\\\.\\COM0";
  std::string detail;
  EXPECT_EQ(OpenFailure(*comm, nullptr, &detail), "Error opening com port");
  EXPECT_EQ(detail, "\\\\.\\COM0: no device has this port number");
  ::unlink(plain_file.c_str());
  ::rmdir(dir.c_str());
}

TEST_F(Comm32Pty, SettingsTheDriverCannotKeepAreRefused) {
  struct Case {
    const char* name;
    TBytesize size;
    TStopBits stop;
    std::uint32_t baud;
  };
  const Case cases[] = {
      {"4-bit bytes", TBytesize::sz_4, TStopBits::sb1_0, 10400},
      {"1.5 stop bits with 8-bit bytes", TBytesize::sz_8, TStopBits::sb1_5, 10400},
      {"rate 0", TBytesize::sz_8, TStopBits::sb1_0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    comm->ByteSize = c.size;
    comm->StopBits = c.stop;
    comm->BaudRate = c.baud;
    EXPECT_EQ(OpenFailure(*comm), "Wrong comm parametrs!!!");
    EXPECT_FALSE(comm->Enabled());
    EXPECT_FALSE(HoldsOpen(pty.slave_path()));
  }
  KLineOnCom2(*comm);
  EXPECT_TRUE(comm->StartComm());
}

TEST_F(Comm32Pty, BackToBackBytesMakeOneChunkWithEveryValueIntact) {
  ASSERT_TRUE(comm->StartComm());
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(pty.Send(all));
  // The chunk holds a NUL, the event character: one report follows it.
  ASSERT_TRUE(queue.RunUntil([&] { return rec.Count("ClearRing") == 1; }, kPatience));
  ASSERT_EQ(rec.chunks.size(), 1u);
  EXPECT_EQ(rec.chunks[0], all);
  EXPECT_EQ(Events(rec.events.begin() + 1, rec.events.end()),
            (Events{"CommEvent", "EventChar", "ChangeRing", "ClearRing"}));
}

TEST_F(Comm32Pty, APauseBetweenBytesEndsTheChunk) {
  ASSERT_TRUE(comm->StartComm());
  ASSERT_TRUE(pty.Send({0x83, 0xF1}));
  ASSERT_TRUE(queue.RunUntil([&] { return rec.chunks.size() == 1; }, kPatience));
  ASSERT_TRUE(pty.Send({0x11, 0xC1}));
  ASSERT_TRUE(queue.RunUntil([&] { return rec.chunks.size() == 2; }, kPatience));
  EXPECT_EQ(rec.chunks[0], (Bytes{0x83, 0xF1}));
  EXPECT_EQ(rec.chunks[1], (Bytes{0x11, 0xC1}));
  EXPECT_EQ(rec.events, (Events{"Data 83 F1", "Data 11 C1"}));
}

TEST_F(Comm32Pty, WritesLeaveInOrderEachFollowedByItsTransmitEmptyReport) {
  ASSERT_TRUE(comm->StartComm());
  const Bytes a = {0x68, 0x6A, 0xF1, 0x01, 0x00};
  const Bytes b = {0xFF, 0x00};
  const Bytes c = {0x81, 0x11, 0xF1, 0x81, 0x04};
  for (const Bytes* w : {&a, &b, &c}) {
    EXPECT_TRUE(comm->WriteCommData(w->data(), static_cast<std::uint16_t>(w->size())));
  }
  Bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(pty.Receive(expected.size(), kPatience), expected);

  ASSERT_TRUE(queue.RunUntil([&] { return rec.Count("ClearRing") == 3; }, kPatience));
  const Events one = {"CommEvent", "TXEMPTY", "ChangeRing", "ClearRing"};
  Events three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), one.begin(), one.end());
  EXPECT_EQ(rec.events, three);
}

TEST_F(Comm32Pty, CloseDropsWritesThatHaveNotLeft) {
  ASSERT_TRUE(comm->StartComm());
  // Nobody reads the far end, so the tty fills up and the writer waits.
  const Bytes block(60000, 0x55);
  constexpr int kBlocks = 20;
  comm->WriteBacklogLimit = block.size() * kBlocks;  // a backlog far beyond the usual bound
  for (int i = 0; i < kBlocks; ++i) {
    ASSERT_TRUE(comm->WriteCommData(block.data(), static_cast<std::uint16_t>(block.size())));
  }
  comm->StopComm();  // returns although the writer was blocked
  EXPECT_FALSE(comm->Enabled());
  EXPECT_FALSE(HoldsOpen(pty.slave_path()));

  ASSERT_TRUE(comm->StartComm());
  ASSERT_TRUE(comm->WriteCommData("\xAA", 1));
  std::size_t before_marker = 0;
  bool marker = false;
  while (!marker) {
    const Bytes got = pty.Receive(1, kPatience);
    ASSERT_EQ(got.size(), 1u) << "the marker never came";
    if (got[0] == 0xAA) {
      marker = true;
    } else {
      ++before_marker;
    }
  }
  // Only what had already reached the far end's own buffer (4 KiB on a pty)
  // comes before the marker; the rest was dropped at the close.
  EXPECT_LE(before_marker, 4095u);
}

TEST_F(Comm32Pty, FarEndHangingUpRaisesOneHangupAndEndsTheThreads) {
  ASSERT_TRUE(comm->StartComm());
  // Counted while open: a sanitizer may start a helper thread with the first
  // thread the process makes.
  const int threads_open = ThreadCount();
  pty.CloseMaster();

  ASSERT_TRUE(queue.RunUntil([&] { return rec.Count("RequestHangup") == 1; }, kPatience));
  EXPECT_TRUE(comm->Enabled());
  // The window learns which device went and the system's reason.
  EXPECT_EQ(comm->HangupError(), EIO);
  EXPECT_EQ(comm->DeviceDescription(), pty.slave_path());
  // Reader and writer have ended, and the tty is let go of at once.
  EXPECT_TRUE(EventuallyTrue([&] { return ThreadCount() == threads_open - 2; }));
  EXPECT_FALSE(HoldsOpen(pty.slave_path()));
  EXPECT_FALSE(comm->WriteCommData("\x01", 1));

  comm->StopComm();
  queue.RunPending();
  EXPECT_EQ(rec.Count("RequestHangup"), 1u);
  EXPECT_EQ(rec.Count("TXEMPTY"), 0u);
  EXPECT_FALSE(comm->Enabled());

  // A new cable: a new pty opens as before.
  PtyPair fresh;
  ASSERT_TRUE(fresh.ok());
  provider.SetPath(2, fresh.slave_path());
  ASSERT_TRUE(comm->StartComm());
  ASSERT_TRUE(comm->WriteCommData("\x42", 1));
  EXPECT_EQ(fresh.Receive(1, kPatience), Bytes{0x42});
}

TEST_F(Comm32Pty, HangupWhileTheWriterWaitsIsReportedOnce) {
  ASSERT_TRUE(comm->StartComm());
  const Bytes block(60000, 0x33);
  comm->WriteBacklogLimit = block.size() * 10;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(comm->WriteCommData(block.data(), static_cast<std::uint16_t>(block.size())));
  }
  pty.CloseMaster();
  ASSERT_TRUE(queue.RunUntil([&] { return rec.Count("RequestHangup") == 1; }, kPatience));
  comm->StopComm();
  queue.RunPending();
  EXPECT_EQ(rec.Count("RequestHangup"), 1u);
}

// A tty opened by the check or by the component is left as the open found
// it: a terminal given as the port by mistake is not left raw (modes,
// control characters and rate; HUPCL stays off, so DTR survives the close).
TEST(PtySettings, TheCheckAndTheComponentPutTheTtysSettingsBack) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // A terminal as a shell leaves it: cooked, echoing, 4800 baud. The
  // master's termios calls act on the slave's settings.
  termios cooked{};
  ASSERT_EQ(tcgetattr(pty.master(), &cooked), 0);
  cooked.c_iflag |= ICRNL | IXON;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  cooked.c_cc[VMIN] = 1;
  cooked.c_cc[VTIME] = 0;
  cooked.c_cc[VINTR] = 3;
  ASSERT_EQ(cfsetspeed(&cooked, B4800), 0);
  ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &cooked), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.master(), &before), 0);

  auto expect_as_before = [&](const char* after_what) {
    termios now{};
    ASSERT_EQ(tcgetattr(pty.master(), &now), 0);
    EXPECT_EQ(now.c_iflag, before.c_iflag) << after_what;
    EXPECT_EQ(now.c_oflag, before.c_oflag) << after_what;
    EXPECT_EQ(now.c_lflag, before.c_lflag) << after_what;
    EXPECT_EQ(now.c_cflag & ~static_cast<tcflag_t>(HUPCL), before.c_cflag & ~static_cast<tcflag_t>(HUPCL))
        << after_what;
    for (int i = 0; i < NCCS; ++i) EXPECT_EQ(now.c_cc[i], before.c_cc[i]) << after_what << ": c_cc " << i;
    termios2::Rates rates;
    ASSERT_EQ(termios2::ReadRates(pty.master(), rates), 0);
    EXPECT_EQ(rates.output, 4800u) << after_what;
  };

  LinuxSerialDevice checked(pty.slave_path());
  PortCheckSetup setup;
  setup.path = pty.slave_path();
  setup.device = &checked;
  setup.latency_samples = 2;
  const PortFacts facts = ProbePort(setup);
  ASSERT_TRUE(facts.open.ok()) << facts.open.detail;
  EXPECT_TRUE(facts.echo.tested);
  expect_as_before("the check");

  LinuxDeviceProvider provider({{3, pty.slave_path()}});
  core::PlainWindowQueue queue;
  TComm32 comm(provider, queue);
  comm.CommPort = "\\\\.\\COM3";
  comm.BaudRate = 10400;
  ASSERT_TRUE(comm.StartComm());
  termios raw{};
  ASSERT_EQ(tcgetattr(pty.master(), &raw), 0);
  EXPECT_EQ(raw.c_lflag & ICANON, 0u) << "raw while open";
  ASSERT_TRUE(comm.WriteCommData("\x55", 1));
  EXPECT_EQ(pty.Receive(1, kPatience), Bytes{0x55});
  comm.StopComm();
  expect_as_before("the component");
}

}  // namespace
}  // namespace serial
