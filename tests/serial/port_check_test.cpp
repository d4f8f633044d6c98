// The port check: every verdict from made-up facts, the adapter read from a
// sysfs tree laid out in a temporary folder, and the probe driven through a
// scripted device.

#include "serial/port_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/pty_pair.h"
#include "tests/support/recording_platform.h"

namespace serial {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const CheckLine& Named(const std::vector<CheckLine>& lines, const std::string& name) {
  for (const CheckLine& l : lines) {
    if (l.name == name) return l;
  }
  static const CheckLine none{CheckVerdict::kOk, "missing", "no such line", ""};
  return none;
}

// A USB FTDI adapter on a K-line cable that echoes: every fact fine.
PortFacts GoodFtdi() {
  PortFacts f;
  f.path = "/dev/ttyUSB0";
  f.node = {true, true, true, false, "dialout", false, "/dev/ttyUSB0", false, true, ""};
  f.adapter = {true, true, "ftdi_sio", "0403", "6001", "FT232R USB UART", 1, "FTDI", "A50285BI"};
  f.open_tried = true;
  f.rate_read_back = 10400;
  f.echo = {true, {0x55, 0xAA}, {0x55, 0xAA}, 2.1, 0.96};
  f.brk = {true, false, 25, 25.4, true, true, 1.2};
  f.latency = {true, 32, 0, 1.1, 2.0};
  return f;
}

TEST(PortCheckJudge, EachFindingGivesItsVerdictAndText) {
  struct Case {
    const char* what;
    void (*change)(PortFacts&);
    const char* line;
    CheckVerdict verdict;
    const char* says;  // in the reason or the fix
  };
  const Case cases[] = {
      {"all fine", [](PortFacts&) {}, "echo", CheckVerdict::kOk, "came back unchanged"},
      {"missing node", [](PortFacts& f) { f.node = {}; f.open_tried = false; }, "device", CheckVerdict::kFailed, "does not exist"},
      {"not a device", [](PortFacts& f) { f.node.is_char = false; }, "device", CheckVerdict::kFailed, "not a serial device"},
      {"no permission", [](PortFacts& f) { f.node.may_open = false; }, "device", CheckVerdict::kFailed,
       "sudo usermod -aG dialout $USER"},
      {"joined, not logged in again", [](PortFacts& f) { f.node.may_open = false; f.node.in_group = true; }, "device",
       CheckVerdict::kFailed, "log out and in again"},
      {"other holder", [](PortFacts& f) { f.holders = {{812, "ModemManager"}}; }, "holders", CheckVerdict::kFailed,
       "/dev/ttyUSB0 is also open in ModemManager (pid 812)"},
      {"holders of other users unseen", [](PortFacts& f) { f.holders_unchecked = 3; }, "holders", CheckVerdict::kWarning,
       "no program of yours has it open; the open files of 3 processes of other users could not be read"},
      {"the pty's far end", [](PortFacts& f) { f.far_ends = {{812, "socat"}}; }, "holders", CheckVerdict::kOk,
       "socat (pid 812) holds the master of /dev/ttyUSB0 as well: the far end"},
      {"locked by a second tester", [](PortFacts& f) { f.open = {OpenFailure::kCannotOpen, EBUSY}; }, "open",
       CheckVerdict::kFailed, "locked"},
      {"rate refused", [](PortFacts& f) { f.open = {OpenFailure::kSettingsRefused, EINVAL}; }, "rate",
       CheckVerdict::kFailed, "refused 10400 baud"},
      {"rate read back", [](PortFacts& f) { f.rate_read_back = 10416; }, "rate", CheckVerdict::kOk, "read back 10416"},
      {"ftdi named", [](PortFacts&) {}, "adapter", CheckVerdict::kOk, "USB 0403:6001 \"FT232R USB UART\", driver ftdi_sio"},
      {"ch340 breaks", [](PortFacts& f) { f.adapter.driver = "ch341"; }, "adapter", CheckVerdict::kWarning, "196 ms"},
      {"built-in uart", [](PortFacts& f) { f.adapter = {true, false, "serial8250", "", "", "", {}, "", ""}; }, "adapter",
       CheckVerdict::kOk, "not a USB adapter"},
      {"latency timer default", [](PortFacts& f) { f.adapter.latency_timer_ms = 16; }, "latency timer",
       CheckVerdict::kWarning, "echo 1 > /sys/bus/usb-serial/devices/ttyUSB0/latency_timer"},
      {"latency timer 2", [](PortFacts& f) { f.adapter.latency_timer_ms = 2; }, "latency timer", CheckVerdict::kOk, "2 ms"},
      {"no echo", [](PortFacts& f) { f.echo.received.clear(); }, "echo", CheckVerdict::kFailed, "12 V"},
      {"no echo on a pty", [](PortFacts& f) { f.echo.received.clear(); f.node.pseudo_terminal = true; }, "echo",
       CheckVerdict::kSkipped, "pseudo-terminal"},
      {"garbled echo", [](PortFacts& f) { f.echo.received = {0xD5, 0xFF}; }, "echo", CheckVerdict::kFailed,
       "sent 55 AA, got D5 FF; as many bytes as sent, but other values"},
      {"echo short", [](PortFacts& f) { f.echo.received = {0x55}; }, "echo", CheckVerdict::kFailed, "bytes are missing"},
      {"someone talks", [](PortFacts& f) { f.echo.received = {0x55, 0xAA, 0x08}; }, "echo", CheckVerdict::kWarning,
       "1 bytes more"},
      {"break fine", [](PortFacts&) {}, "break", CheckVerdict::kOk, "came back as 00 with a break condition"},
      {"break stretched", [](PortFacts& f) { f.adapter.driver = "ch341"; f.brk.held_ms = 196; }, "break",
       CheckVerdict::kWarning, "fakes breaks of about 196 ms"},
      {"break refused", [](PortFacts& f) { f.brk.set_refused = true; }, "break", CheckVerdict::kFailed, "refused the break"},
      {"break lost", [](PortFacts& f) { f.brk.zero_received = false; }, "break", CheckVerdict::kFailed, "no 00 came back"},
      {"break on a pty", [](PortFacts& f) { f.brk = {}; f.node.pseudo_terminal = true; }, "break", CheckVerdict::kSkipped,
       "ignores breaks"},
      {"slow receive", [](PortFacts& f) { f.latency.max_ms = 16.5; }, "receive latency", CheckVerdict::kWarning,
       "FTDI latency timer"},
      {"receive fine", [](PortFacts&) {}, "receive latency", CheckVerdict::kOk, "p50 1.1 ms, max 2.0 ms over 32 bytes"},
  };
  for (const Case& c : cases) {
    PortFacts f = GoodFtdi();
    c.change(f);
    const auto lines = JudgePort(f);
    const CheckLine& l = Named(lines, c.line);
    EXPECT_EQ(l.verdict, c.verdict) << c.what << ": " << FormatCheckLine(l);
    EXPECT_NE((l.reason + " " + l.fix).find(c.says), std::string::npos) << c.what << ": " << FormatCheckLine(l);
    EXPECT_EQ(CheckExitCode(lines), c.verdict == CheckVerdict::kFailed ? 1 : 0) << c.what;
  }
}

// What is no serial port fails the device line, and every check after it
// is skipped: nothing holds /dev/null for us, a folder has no adapter.
TEST(PortCheckJudge, WhatIsNoSerialPortFailsOnceAndSkipsTheRest) {
  struct Case {
    const char* what;
    void (*change)(DeviceNode&);
    const char* device_says;
    const char* skipped_says;
  };
  const Case cases[] = {
      {"/dev/null", [](DeviceNode& n) { n.is_tty = false; }, "is a character device but no tty", "not a tty"},
      {"a folder",
       [](DeviceNode& n) {
         n.is_char = false;
         n.is_directory = true;
         n.is_tty = false;
       },
       "is a folder", "not a tty"},
      {"a plain file",
       [](DeviceNode& n) {
         n.is_char = false;
         n.is_tty = false;
       },
       "no character device", "not a tty"},
      {"the controlling terminal", [](DeviceNode& n) { n.console = "the terminal this program was started from"; },
       "is the terminal this program was started from, not a K-line port", "a console is not checked"},
  };
  for (const Case& c : cases) {
    PortFacts f;
    f.path = "/dev/x";
    f.node = GoodFtdi().node;
    c.change(f.node);
    const auto lines = JudgePort(f);
    ASSERT_EQ(lines.front().name, "device");
    EXPECT_EQ(lines.front().verdict, CheckVerdict::kFailed) << c.what;
    EXPECT_NE(lines.front().reason.find(c.device_says), std::string::npos) << c.what << ": " << lines.front().reason;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].verdict, CheckVerdict::kSkipped) << c.what << ": " << FormatCheckLine(lines[i]);
    }
    for (const char* name : {"holders", "open", "adapter", "latency timer"}) {
      EXPECT_NE(Named(lines, name).reason.find(c.skipped_says), std::string::npos)
          << c.what << ": " << FormatCheckLine(Named(lines, name));
    }
  }
}

TEST(PortCheckJudge, SimulatedLineSkipsWhatItHasNotAndSaysSo) {
  PortFacts f = GoodFtdi();
  f.simulated = true;
  f.node = {};
  f.adapter = {};
  const auto lines = JudgePort(f);
  for (const char* name : {"device", "holders", "adapter", "latency timer"}) {
    EXPECT_EQ(Named(lines, name).verdict, CheckVerdict::kSkipped) << name;
  }
  EXPECT_NE(Named(lines, "echo").reason.find("(simulated line)"), std::string::npos);
  EXPECT_EQ(CheckExitCode(lines), 0);
  EXPECT_EQ(FormatCheckLine(Named(lines, "device")), "skipped device: the simulated line has no device node");
}

// A sysfs tree as Linux lays it out for a tty.
class FakeSysfs : public ::testing::Test {
 protected:
  fs::path root;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sysfs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }
  // tty -> its device folder, with `driver`; `usb` adds the USB device above.
  void Tty(const std::string& tty, const std::string& device_dir, const std::string& driver) {
    fs::create_directories(root / device_dir);
    fs::create_directories(root / "class" / "tty" / tty);
    fs::create_symlink(root / device_dir, root / "class" / "tty" / tty / "device");
    fs::create_directories(root / "bus" / "drivers" / driver);
    fs::create_symlink(root / "bus" / "drivers" / driver, root / device_dir / "driver");
  }
};

TEST_F(FakeSysfs, UsbAdapterIdsDriverAndLatencyTimer) {
  Tty("ttyUSB0", "devices/pci0000:00/usb1/1-2/1-2:1.0/ttyUSB0", "ftdi_sio");
  Write(root / "devices/pci0000:00/usb1/1-2/idVendor", "0403");
  Write(root / "devices/pci0000:00/usb1/1-2/idProduct", "6001");
  Write(root / "devices/pci0000:00/usb1/1-2/product", "FT232R USB UART");
  Write(root / "bus/usb-serial/devices/ttyUSB0/latency_timer", "16");
  Tty("ttyS0", "devices/pnp0/00:01", "serial");
  fs::create_directories(root / "class" / "tty" / "ptmx");

  const UsbAdapter usb = ReadUsbAdapter("ttyUSB0", root.string());
  EXPECT_TRUE(usb.found && usb.usb);
  EXPECT_EQ(usb.driver, "ftdi_sio");
  EXPECT_EQ(usb.vendor_id + ":" + usb.product_id, "0403:6001");
  EXPECT_EQ(usb.product, "FT232R USB UART");
  EXPECT_EQ(usb.latency_timer_ms, 16);

  const UsbAdapter uart = ReadUsbAdapter("ttyS0", root.string());
  EXPECT_TRUE(uart.found);
  EXPECT_FALSE(uart.usb);
  EXPECT_EQ(uart.driver, "serial");
  EXPECT_FALSE(uart.latency_timer_ms);

  const UsbAdapter virtual_tty = ReadUsbAdapter("ptmx", root.string());
  EXPECT_TRUE(virtual_tty.found);
  EXPECT_FALSE(virtual_tty.usb);
  EXPECT_FALSE(ReadUsbAdapter("ttyUSB7", root.string()).found);
}

// The kind of a device node from sysfs, and the consoles from sysfs and the
// proc tree: /dev/null is no tty, /dev/tty and the virtual consoles always
// are consoles, and a tty is one when the kernel writes its messages to it or
// when it is this process's own terminal.
TEST_F(FakeSysfs, DeviceKindAndConsolesFromSysfsAndTheProcTree) {
  struct stat null_node {};
  ASSERT_EQ(stat("/dev/null", &null_node), 0);
  const std::string null_dev =
      std::to_string(major(null_node.st_rdev)) + ":" + std::to_string(minor(null_node.st_rdev));
  const fs::path proc = root / "proc";
  fs::create_directories(proc / "4242");
  const ProcView view{proc.string(), 4242, {}};

  // As the kernel has it: a memory device.
  fs::create_directories(root / "devices/virtual/mem/null");
  fs::create_directories(root / "class/mem");
  fs::create_directories(root / "dev/char");
  fs::create_symlink(root / "devices/virtual/mem/null", root / "dev/char" / null_dev);
  fs::create_symlink(root / "class/mem", root / "devices/virtual/mem/null/subsystem");
  DeviceNode n = InspectDeviceNode("/dev/null", root.string(), view);
  EXPECT_TRUE(n.exists && n.is_char);
  EXPECT_FALSE(n.is_tty);

  // The same node made a tty that is the kernel's console.
  fs::remove(root / "dev/char" / null_dev);
  fs::create_directories(root / "devices/pnp0/tty/ttyS0");
  fs::create_directories(root / "class/tty/console");
  fs::create_symlink(root / "devices/pnp0/tty/ttyS0", root / "dev/char" / null_dev);
  fs::create_symlink(root / "class/tty", root / "devices/pnp0/tty/ttyS0/subsystem");
  n = InspectDeviceNode("/dev/null", root.string(), view);
  EXPECT_TRUE(n.is_tty);
  EXPECT_EQ(n.console, "");
  Write(root / "class/tty/console/active", "tty0 ttyS0");
  EXPECT_EQ(InspectDeviceNode("/dev/null", root.string(), view).console, "the kernel's console");

  // A pty that is this process's controlling terminal: tty_nr in field 7.
  kline_test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  struct stat pty_node {};
  ASSERT_EQ(stat(pty.slave_path().c_str(), &pty_node), 0);
  const unsigned tty_nr = (minor(pty_node.st_rdev) & 0xff) | (major(pty_node.st_rdev) << 8);
  EXPECT_EQ(InspectDeviceNode(pty.slave_path(), root.string(), view).console, "");
  Write(proc / "4242" / "stat", "4242 (kline tester) S 1 4242 4242 " + std::to_string(tty_nr) + " 4242 0");
  n = InspectDeviceNode(pty.slave_path(), root.string(), view);
  EXPECT_TRUE(n.is_tty && n.pseudo_terminal);
  EXPECT_EQ(n.console, "the terminal this program was started from");

  EXPECT_EQ(InspectDeviceNode("/dev/tty", root.string(), view).console, "the controlling terminal of whoever opens it");
  EXPECT_TRUE(InspectDeviceNode(root.string(), root.string(), view).is_directory);
}

// A K-line cable behind the seam: echoes what is written, a break as a 00
// with a break condition; or stays silent.
class ScriptedCable : public SerialDevice {
 public:
  bool echoes = true;
  bool garbles = false;       // the echo comes back with its top bit set
  bool refuses_break = false;
  std::atomic<int> opens{0};
  std::atomic<int> breaks{0};

  OpenResult Open(const LinkSettings&) override {
    std::lock_guard lock(mutex_);
    cancelled_ = false;
    ++opens;
    return {};
  }
  void Close() override {}
  ReadResult Read(std::size_t) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_ || !pending_.empty(); });
    if (cancelled_) return ReadResult{ReadResult::Status::kCancelled, {}, 0, 0, 0};
    ReadResult r = std::move(pending_.front());
    pending_.pop_front();
    return r;
  }
  WriteStatus Write(const std::uint8_t* data, std::size_t count) override {
    Bytes echo(data, data + count);
    if (garbles) {
      for (auto& b : echo) b = static_cast<std::uint8_t>(b | 0x80);
    }
    if (echoes) Push(ReadResult{ReadResult::Status::kOk, echo, 0, 0, 0});
    return WriteStatus::kOk;
  }
  void Cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  bool SetBreak(bool on) override {
    ++breaks;
    if (refuses_break) return false;
    if (!on && echoes) {
      Push(ReadResult{ReadResult::Status::kOk, {0x00}, line_event::kBreak | line_event::kError, line_error::kBreak, 0});
    }
    return true;
  }
  bool SetModemOutputs(bool, bool) override { return true; }
  ModemInputs ReadModemInputs() override { return {}; }
  std::uint32_t RateReadBack() override { return 10398; }

 private:
  void Push(ReadResult r) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(r));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ReadResult> pending_;
  bool cancelled_ = false;
};

// /dev/null stands in for the adapter's node: a character device anyone may
// open, whose name the fake sysfs makes an FTDI adapter.
TEST_F(FakeSysfs, ProbeThroughTheSeamFindsEchoBreakAndLatency) {
  Tty("null", "devices/usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
  Write(root / "devices/usb1/1-1/idVendor", "0403");
  Write(root / "devices/usb1/1-1/idProduct", "6015");
  Write(root / "bus/usb-serial/devices/null/latency_timer", "1");
  fs::create_directories(root / "proc");
  // Time moves only when the check sleeps (the break's 25 ms) and by 0.5 ms
  // at each reading, so every figure is known.
  struct StepClock : core::MonotonicClock {
    mutable std::atomic<std::int64_t> now{0};  // us
    core::Time Now() const override { return core::Time(std::chrono::microseconds(now += 500)); }
  } clock;
  kline_test::RecordingPlatform platform;
  platform.on_sleep = [&](std::uint32_t ms) { clock.now += ms * 1000; };
  ScriptedCable cable;

  PortCheckSetup setup;
  setup.path = "/dev/null";
  setup.device = &cable;
  setup.sysfs_root = root.string();
  setup.proc = ProcView{(root / "proc").string(), 0, {}};
  setup.platform = &platform;
  setup.clock = &clock;
  setup.latency_samples = 8;
  const auto lines = JudgePort(ProbePort(setup));
  for (const CheckLine& l : lines) {
    EXPECT_EQ(l.verdict, CheckVerdict::kOk) << FormatCheckLine(l);
  }
  EXPECT_NE(Named(lines, "rate").reason.find("read back 10398"), std::string::npos);
  EXPECT_NE(Named(lines, "receive latency").reason.find("over 8 bytes"), std::string::npos);
  EXPECT_EQ(platform.log, (std::vector<std::string>{"timeBeginPeriod 1", "Sleep 25", "timeEndPeriod 1"}));

  // Cables that fail one way each.
  struct Case {
    const char* what;
    bool echoes, garbles, refuses_break;
    CheckVerdict echo, brk, latency;
    const char* echo_says;
  };
  const Case cases[] = {
      {"no 12 V", false, false, false, CheckVerdict::kFailed, CheckVerdict::kSkipped, CheckVerdict::kSkipped, "no echo"},
      {"wrong rate", true, true, false, CheckVerdict::kFailed, CheckVerdict::kOk, CheckVerdict::kOk,
       "sent 55 AA 01 FE 33, got D5 AA 81 FE B3"},
      {"no break", true, false, true, CheckVerdict::kOk, CheckVerdict::kFailed, CheckVerdict::kOk, "unchanged"},
  };
  for (const Case& c : cases) {
    cable.echoes = c.echoes;
    cable.garbles = c.garbles;
    cable.refuses_break = c.refuses_break;
    const auto got = JudgePort(ProbePort(setup));
    EXPECT_EQ(Named(got, "echo").verdict, c.echo) << c.what << ": " << FormatCheckLine(Named(got, "echo"));
    EXPECT_NE(Named(got, "echo").reason.find(c.echo_says), std::string::npos) << c.what << ": " << Named(got, "echo").reason;
    EXPECT_EQ(Named(got, "break").verdict, c.brk) << c.what << ": " << FormatCheckLine(Named(got, "break"));
    EXPECT_EQ(Named(got, "receive latency").verdict, c.latency) << c.what;
    EXPECT_EQ(CheckExitCode(got), 1) << c.what;
  }
}

// The check opens nothing that is no serial port, and a pseudo-terminal gets
// no break, whatever its far end echoes.
TEST_F(FakeSysfs, NothingIsOpenedThatIsNoPortAndAPtyGetsNoBreak) {
  kline_test::RecordingPlatform platform;
  ScriptedCable cable;
  PortCheckSetup setup;
  setup.device = &cable;
  setup.sysfs_root = root.string();
  setup.proc = ProcView{(root / "proc").string(), 0, {}};
  setup.platform = &platform;
  setup.latency_samples = 2;
  for (const std::string& path : {std::string("/dev/tty"), root.string(), (root / "plain").string()}) {
    Write(root / "plain", "x");
    setup.path = path;
    const auto lines = JudgePort(ProbePort(setup));
    EXPECT_EQ(lines.front().verdict, CheckVerdict::kFailed) << path;
    EXPECT_EQ(cable.opens, 0) << path;
  }

  kline_test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  setup.path = pty.slave_path();
  const auto lines = JudgePort(ProbePort(setup));
  EXPECT_EQ(cable.opens, 1);
  EXPECT_EQ(cable.breaks, 0);
  EXPECT_EQ(Named(lines, "echo").verdict, CheckVerdict::kOk) << FormatCheckLine(Named(lines, "echo"));
  EXPECT_EQ(FormatCheckLine(Named(lines, "break")), "skipped break: a pseudo-terminal ignores breaks");
  // Timed (its figures are the wall clock's here, so only that it ran).
  EXPECT_NE(Named(lines, "receive latency").verdict, CheckVerdict::kSkipped);
}

}  // namespace
}  // namespace serial
