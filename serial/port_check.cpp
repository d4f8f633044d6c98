#include "serial/port_check.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace serial {

namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char pair[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%s%02X", text.empty() ? "" : " ", b);
    text += pair;
  }
  return text.empty() ? std::string("nothing") : text;
}

std::string Ms(double ms, int decimals = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f ms", decimals, ms);
  return text;
}

std::string TtyName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr const char* kUdevFix =
    "or install the package's udev rule (60-kline-tester.rules), which gives the logged-in user "
    "the common K-line adapters";

CheckLine Line(CheckVerdict v, std::string name, std::string reason, std::string fix = {}) {
  return CheckLine{v, std::move(name), std::move(reason), std::move(fix)};
}

std::string GroupFix(const DeviceNode& node) {
  if (node.owner_group.empty()) return std::string("ask the system's administrator for access, ") + kUdevFix;
  if (node.in_group) {
    return "you are in group " + node.owner_group +
           " already, but not yet in this session: log out and in again";
  }
  return "sudo usermod -aG " + node.owner_group + " $USER, then log out and in again; " + kUdevFix;
}

constexpr const char* kNameTheTty = "name the adapter's tty, e.g. /dev/ttyUSB0";

// Why the checks after the device line do not apply; empty when they do.
std::string NotCheckable(const PortFacts& f) {
  if (f.simulated) return {};
  if (!f.node.exists) return "no device to look at";
  if (!f.node.is_char || !f.node.is_tty) return "not a tty";
  if (!f.node.console.empty()) return "a console is not checked";
  return {};
}

CheckLine DeviceLine(const PortFacts& f) {
  if (f.simulated) return Line(CheckVerdict::kSkipped, "device", "the simulated line has no device node");
  const DeviceNode& n = f.node;
  if (!n.exists) {
    return Line(CheckVerdict::kFailed, "device", f.path + " does not exist",
                "plug the adapter in; ls /dev/ttyUSB* /dev/ttyACM* lists USB serial adapters");
  }
  if (n.is_directory)
    return Line(CheckVerdict::kFailed, "device", f.path + " is a folder, not a serial device", kNameTheTty);
  if (!n.is_char) {
    return Line(CheckVerdict::kFailed, "device", f.path + " is not a serial device (no character device)", kNameTheTty);
  }
  if (!n.is_tty) {
    return Line(CheckVerdict::kFailed, "device", f.path + " is a character device but no tty: not a serial port",
                kNameTheTty);
  }
  if (!n.console.empty()) {
    // Its bytes would land on a screen and its settings stay changed.
    return Line(CheckVerdict::kFailed, "device", f.path + " is " + n.console + ", not a K-line port: not checked",
                kNameTheTty);
  }
  if (!n.may_open) {
    return Line(CheckVerdict::kFailed, "device",
                f.path + " may not be opened by you" +
                    (n.owner_group.empty() ? std::string() : "; it belongs to group " + n.owner_group),
                GroupFix(n));
  }
  return Line(CheckVerdict::kOk, "device",
              f.path + (n.pseudo_terminal ? " is a pseudo-terminal you may open" : " is a tty you may open"));
}

CheckLine HoldersLine(const PortFacts& f) {
  if (f.simulated) return Line(CheckVerdict::kSkipped, "holders", "the simulated line is ours alone");
  if (const std::string why = NotCheckable(f); !why.empty()) return Line(CheckVerdict::kSkipped, "holders", why);
  const std::string far = DescribeFarEnds(f.path, f.far_ends);
  const std::string also_far = far.empty() ? std::string() : "; " + far;
  if (!f.holders.empty()) {
    return Line(CheckVerdict::kFailed, "holders", DescribePortHolders(f.path, f.holders) + also_far);
  }
  if (f.holders_unchecked > 0) {
    return Line(
        CheckVerdict::kWarning, "holders",
        "no program of yours has it open" + also_far + "; " + DescribeUncheckedHolders(f.path, f.holders_unchecked),
        "if bytes go missing, run the check as root (sudo) to look at every process");
  }
  if (!far.empty()) return Line(CheckVerdict::kOk, "holders", far);
  return Line(CheckVerdict::kOk, "holders", "no other program has it open");
}

CheckLine OpenLine(const PortFacts& f) {
  if (!f.open_tried) {
    const std::string why = NotCheckable(f);
    return Line(CheckVerdict::kSkipped, "open", "not tried: " + (why.empty() ? std::string("no device to open") : why));
  }
  const OpenResult& o = f.open;
  switch (o.failure) {
    case OpenFailure::kNone:
      return Line(CheckVerdict::kOk, "open",
                  f.simulated ? "the simulated line opened" : "opened exclusively (locked; a second program is refused)");
    case OpenFailure::kNotCommDevice:
      return Line(CheckVerdict::kFailed, "open", "the device is not a tty", "name the adapter's tty, e.g. /dev/ttyUSB0");
    case OpenFailure::kSettingsRefused:
      return Line(CheckVerdict::kOk, "open", "opened exclusively");
    case OpenFailure::kCannotOpen:
      break;
  }
  if (!o.detail.empty()) return Line(CheckVerdict::kFailed, "open", "refused: " + o.detail);
  if (o.os_error == EACCES || o.os_error == EPERM) {
    return Line(CheckVerdict::kFailed, "open", "access refused", GroupFix(f.node));
  }
  if (o.os_error == EBUSY || o.os_error == EAGAIN || o.os_error == EWOULDBLOCK) {
    return Line(CheckVerdict::kFailed, "open", "another program has it open and locked (a second tester?)",
                "close that program and check again");
  }
  return Line(CheckVerdict::kFailed, "open",
              std::string("cannot open it: ") + (o.os_error != 0 ? std::strerror(o.os_error) : "no such port"));
}

struct ChipNote {
  const char* driver;
  CheckVerdict verdict;
  const char* note;
};

constexpr ChipNote kChips[] = {
    {"ftdi_sio", CheckVerdict::kOk,
     "FTDI: 10400 baud within 0.02 %, breaks as long as asked; holds received bytes up to its latency timer"},
    {"ch341", CheckVerdict::kWarning,
     "CH340/CH341: 10400 baud fine, but chips without a break register get a faked break of about "
     "196 ms whatever is asked: fast init (25 ms) may be impossible, 5-baud init works"},
    {"pl2303", CheckVerdict::kOk,
     "PL2303: reports 10416 for 10400 (fine); counterfeit chips refuse breaks and odd rates"},
    {"cp210x", CheckVerdict::kOk,
     "CP210x: rates come from the chip's table; older CP2101/CP2102 may miss 10400, see the rate line"},
    {"cdc_acm", CheckVerdict::kOk,
     "USB modem class (a microcontroller's firmware): break and odd rates depend on the firmware"},
};

const ChipNote* ChipFor(const std::string& driver) {
  for (const ChipNote& c : kChips) {
    if (driver == c.driver) return &c;
  }
  return nullptr;
}

CheckLine AdapterLine(const PortFacts& f) {
  if (f.simulated) return Line(CheckVerdict::kSkipped, "adapter", "the simulated line has no adapter");
  if (const std::string why = NotCheckable(f); !why.empty()) return Line(CheckVerdict::kSkipped, "adapter", why);
  if (f.node.pseudo_terminal) return Line(CheckVerdict::kSkipped, "adapter", "a pseudo-terminal has no adapter");
  const UsbAdapter& a = f.adapter;
  if (!a.found) return Line(CheckVerdict::kSkipped, "adapter", "sysfs does not know this tty");
  if (!a.usb) {
    return Line(CheckVerdict::kOk, "adapter",
                "not a USB adapter (a built-in UART" + (a.driver.empty() ? std::string() : ", driver " + a.driver) + ")");
  }
  std::string what = "USB " + a.vendor_id + ":" + a.product_id;
  if (!a.product.empty()) what += " \"" + a.product + "\"";
  what += ", driver " + (a.driver.empty() ? std::string("unknown") : a.driver);
  const ChipNote* chip = ChipFor(a.driver);
  if (chip == nullptr) return Line(CheckVerdict::kOk, "adapter", what + ": a chip this check knows nothing about");
  return Line(chip->verdict, "adapter", what + ". " + chip->note,
              chip->verdict == CheckVerdict::kWarning ? "for fast init use an FTDI adapter" : "");
}

CheckLine LatencyTimerLine(const PortFacts& f) {
  if (const std::string why = NotCheckable(f); !why.empty()) return Line(CheckVerdict::kSkipped, "latency timer", why);
  if (f.simulated || f.node.pseudo_terminal || f.adapter.driver != "ftdi_sio") {
    return Line(CheckVerdict::kSkipped, "latency timer", "not an FTDI adapter");
  }
  const std::string file = "/sys/bus/usb-serial/devices/" + TtyName(f.node.resolved.empty() ? f.path : f.node.resolved) +
                           "/latency_timer";
  const std::string fix = "the package's udev rule sets it to 1 ms; or as root: echo 1 > " + file;
  if (!f.adapter.latency_timer_ms) return Line(CheckVerdict::kWarning, "latency timer", "could not be read", fix);
  const int ms = *f.adapter.latency_timer_ms;
  if (ms > 2) {
    return Line(CheckVerdict::kWarning, "latency timer",
                std::to_string(ms) + " ms: received bytes wait up to " + std::to_string(ms) + " ms in the adapter", fix);
  }
  return Line(CheckVerdict::kOk, "latency timer", std::to_string(ms) + " ms");
}

CheckLine RateLine(const PortFacts& f) {
  const std::string asked = std::to_string(f.rate_asked) + " baud";
  if (f.open.failure == OpenFailure::kSettingsRefused) {
    return Line(CheckVerdict::kFailed, "rate",
                "the driver refused " + asked + " 8N1, or read back more than 2 % off",
                "the adapter cannot do the K-line's odd rate: use an FTDI or CH340 adapter");
  }
  if (!f.open.ok() || !f.open_tried) return Line(CheckVerdict::kSkipped, "rate", "not tried: the port did not open");
  if (f.rate_read_back == 0) return Line(CheckVerdict::kOk, "rate", asked + " accepted (the device reports no rate back)");
  return Line(CheckVerdict::kOk, "rate",
              asked + " accepted, read back " + std::to_string(f.rate_read_back) + " (within the driver's 2 % rounding)");
}

bool StartsWith(const std::vector<std::uint8_t>& all, const std::vector<std::uint8_t>& head) {
  return all.size() >= head.size() && std::equal(head.begin(), head.end(), all.begin());
}

CheckLine EchoLine(const PortFacts& f) {
  const EchoFacts& e = f.echo;
  if (!e.tested) return Line(CheckVerdict::kSkipped, "echo", "not tried: the port did not open");
  const std::string where = f.simulated ? " (simulated line)" : "";
  if (e.received == e.sent) {
    return Line(CheckVerdict::kOk, "echo",
                std::to_string(e.sent.size()) + " bytes came back unchanged, the first after " + Ms(e.first_byte_ms) +
                    " (a byte takes " + Ms(e.byte_time_ms, 2) + ")" + where);
  }
  if (e.received.empty()) {
    if (f.node.pseudo_terminal) {
      return Line(CheckVerdict::kSkipped, "echo", "a pseudo-terminal does not echo: the far end would have to");
    }
    return Line(CheckVerdict::kFailed, "echo", "no echo: nothing came back of " + Hex(e.sent),
                "the cable needs 12 V (most take it from the car's diagnostic socket, pin 16) and the K-line "
                "connected (pin 7): plug it into the car, ignition on");
  }
  if (StartsWith(e.received, e.sent)) {
    return Line(CheckVerdict::kWarning, "echo",
                "the echo came back, then " + std::to_string(e.received.size() - e.sent.size()) +
                    " bytes more: something else talks on the line");
  }
  std::string looks;
  if (e.received.size() < e.sent.size()) looks = "; bytes are missing";
  else if (e.received.size() > e.sent.size()) looks = "; more bytes than were sent";
  else looks = "; as many bytes as sent, but other values";
  return Line(CheckVerdict::kFailed, "echo", "garbled echo: sent " + Hex(e.sent) + ", got " + Hex(e.received) + looks,
              "the rate is off or the adapter mangles bytes: see the rate and adapter lines, try another adapter");
}

CheckLine BreakLine(const PortFacts& f) {
  const BreakFacts& b = f.brk;
  // Whatever the far end does: a pseudo-terminal never passes a break on.
  if (f.node.pseudo_terminal && f.echo.tested) {
    return Line(CheckVerdict::kSkipped, "break", "a pseudo-terminal ignores breaks");
  }
  if (!b.tested) {
    return Line(CheckVerdict::kSkipped, "break", f.echo.tested ? "not tried: no echo to see it by" : "not tried: the port did not open");
  }
  if (b.set_refused) {
    return Line(CheckVerdict::kFailed, "break", "the driver refused the break",
                "counterfeit PL2303 chips do this: use another adapter");
  }
  const std::string held = Ms(b.asked_ms) + " break held " + Ms(b.held_ms);
  if (!b.zero_received) {
    return Line(CheckVerdict::kFailed, "break", held + ", but no 00 came back",
                "the adapter may not pull the line low on a break: try another adapter");
  }
  const std::string echo = ", came back as 00" + std::string(b.condition_seen ? " with a break condition" : "") +
                           " " + Ms(b.echo_after_ms) + " after its end" + (f.simulated ? " (simulated line)" : "");
  const double off = b.held_ms - b.asked_ms;
  if (off > 5 || off < -2) {
    std::string why = "fast init needs the break within a few ms of what is asked";
    if (f.adapter.driver == "ch341") why = "this CH340 fakes breaks of about 196 ms: " + why;
    return Line(CheckVerdict::kWarning, "break", held + echo + ": " + why, "for fast init use an FTDI adapter");
  }
  return Line(CheckVerdict::kOk, "break", held + echo);
}

CheckLine ReceiveLatencyLine(const PortFacts& f) {
  const LatencyFacts& l = f.latency;
  if (!l.tested || l.samples == 0) {
    return Line(CheckVerdict::kSkipped, "receive latency", f.echo.tested ? "not tried: no echo to time" : "not tried: the port did not open");
  }
  std::string figures = "p50 " + Ms(l.p50_ms) + ", max " + Ms(l.max_ms) + " over " + std::to_string(l.samples) + " bytes";
  if (l.lost > 0) figures += " (" + std::to_string(l.lost) + " echoes lost)";
  if (f.simulated) figures += " (simulated line)";
  if (l.max_ms > 4) {
    const std::string fix = f.adapter.driver == "ftdi_sio"
                                ? "the FTDI latency timer holds bytes back: set it to 1 ms (see the latency timer line)"
                                : "the adapter or its driver holds received bytes back; an FTDI adapter with its latency timer at 1 ms does not";
    return Line(CheckVerdict::kWarning, "receive latency", figures + ": above 4 ms, replies may split or merge", fix);
  }
  if (l.lost > 0) return Line(CheckVerdict::kWarning, "receive latency", figures);
  return Line(CheckVerdict::kOk, "receive latency", figures);
}

}  // namespace

const char* VerdictWord(CheckVerdict verdict) {
  switch (verdict) {
    case CheckVerdict::kOk:
      return "ok";
    case CheckVerdict::kWarning:
      return "warning";
    case CheckVerdict::kFailed:
      return "failed";
    case CheckVerdict::kSkipped:
      return "skipped";
  }
  return "?";
}

std::string FormatCheckLine(const CheckLine& line) {
  std::string word = VerdictWord(line.verdict);
  word.resize(8, ' ');
  std::string text = word + line.name + ": " + line.reason;
  if (!line.fix.empty()) text += ". Fix: " + line.fix;
  return text;
}

int CheckExitCode(const std::vector<CheckLine>& lines) {
  for (const CheckLine& l : lines) {
    if (l.verdict == CheckVerdict::kFailed) return 1;
  }
  return 0;
}

std::vector<CheckLine> JudgePort(const PortFacts& f) {
  return {DeviceLine(f), HoldersLine(f),  OpenLine(f),  AdapterLine(f),       LatencyTimerLine(f),
          RateLine(f),   EchoLine(f),     BreakLine(f), ReceiveLatencyLine(f)};
}

// --- Probing --------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(core::Time a, core::Time b) { return core::Ms(b - a); }

// Reads the device on a thread of its own and keeps what came, with times,
// for the checking thread to wait on.
class Listener {
 public:
  Listener(SerialDevice& device, const core::MonotonicClock& clock)
      : device_(device), clock_(clock), thread_([this] { Run(); }) {}
  ~Listener() {
    device_.Cancel();
    thread_.join();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  struct Heard {
    std::vector<std::uint8_t> bytes;
    std::uint32_t events = 0;
    std::optional<core::Time> first;  // arrival of the first chunk
    std::optional<core::Time> zero;   // arrival of the first 00
  };

  void Clear() {
    std::lock_guard lock(mutex_);
    heard_ = Heard{};
  }
  // Waits until `enough` holds for what was heard, or until `deadline`.
  template <typename Pred>
  Heard WaitUntil(Clock::time_point deadline, Pred enough) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return done_ || enough(heard_); });
    return heard_;
  }

 private:
  void Run() {
    for (;;) {
      ReadResult r = device_.Read(4096);
      const core::Time now = clock_.Now();
      std::lock_guard lock(mutex_);
      if (r.status != ReadResult::Status::kOk) {
        done_ = true;
        changed_.notify_all();
        return;
      }
      if (!r.bytes.empty() && !heard_.first) heard_.first = now;
      if (!heard_.zero && std::find(r.bytes.begin(), r.bytes.end(), 0) != r.bytes.end()) heard_.zero = now;
      heard_.bytes.insert(heard_.bytes.end(), r.bytes.begin(), r.bytes.end());
      heard_.events |= r.events;
      changed_.notify_all();
    }
  }

  SerialDevice& device_;
  const core::MonotonicClock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Heard heard_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the rest is built
};

constexpr auto kEchoPatience = std::chrono::milliseconds(200);

void ProbeEcho(SerialDevice& device, Listener& listener, const core::MonotonicClock& clock, EchoFacts& e) {
  e.tested = true;
  e.sent = {0x55, 0xAA, 0x01, 0xFE, 0x33};
  listener.Clear();
  const core::Time start = clock.Now();
  (void)device.Write(e.sent.data(), e.sent.size());
  const auto deadline = Clock::now() + kEchoPatience + std::chrono::microseconds(static_cast<long>(e.byte_time_ms * 1000 * 5));
  auto heard = listener.WaitUntil(deadline, [&](const Listener::Heard& h) { return h.bytes.size() >= e.sent.size(); });
  // Let a garbled line show all it has.
  heard = listener.WaitUntil(Clock::now() + std::chrono::milliseconds(20), [](const Listener::Heard&) { return false; });
  e.received = heard.bytes;
  if (heard.first) e.first_byte_ms = MsBetween(start, *heard.first);
}

void ProbeBreak(SerialDevice& device, Listener& listener, core::PlatformServices& platform,
                const core::MonotonicClock& clock, BreakFacts& b) {
  b.tested = true;
  listener.Clear();
  platform.TimeBeginPeriod(1);
  const core::Time start = clock.Now();
  const bool set = device.SetBreak(true);
  platform.Sleep(static_cast<std::uint32_t>(b.asked_ms));
  const bool cleared = device.SetBreak(false);
  const core::Time end = clock.Now();
  platform.TimeEndPeriod(1);
  b.set_refused = !set || !cleared;
  b.held_ms = MsBetween(start, end);
  const auto heard = listener.WaitUntil(Clock::now() + kEchoPatience, [](const Listener::Heard& h) { return h.zero.has_value(); });
  b.zero_received = heard.zero.has_value();
  b.condition_seen = (heard.events & (line_event::kBreak | line_event::kError)) != 0;
  if (heard.zero) b.echo_after_ms = std::max(0.0, MsBetween(end, *heard.zero));
}

void ProbeLatency(SerialDevice& device, Listener& listener, const core::MonotonicClock& clock, int samples,
                  double byte_time_ms, LatencyFacts& l) {
  l.tested = true;
  std::vector<double> delays;
  int lost_in_a_row = 0;
  for (int i = 0; i < samples && lost_in_a_row < 3; ++i) {
    const std::uint8_t byte = static_cast<std::uint8_t>(0x30 + (i % 64));
    listener.Clear();
    const core::Time start = clock.Now();
    (void)device.Write(&byte, 1);
    const auto heard = listener.WaitUntil(Clock::now() + std::chrono::milliseconds(100),
                                          [](const Listener::Heard& h) { return !h.bytes.empty(); });
    if (!heard.first) {
      ++l.lost;
      ++lost_in_a_row;
      continue;
    }
    lost_in_a_row = 0;
    delays.push_back(std::max(0.0, MsBetween(start, *heard.first) - byte_time_ms));
  }
  l.samples = static_cast<int>(delays.size());
  if (delays.empty()) return;
  std::sort(delays.begin(), delays.end());
  l.p50_ms = delays[delays.size() / 2];
  l.max_ms = delays.back();
}

}  // namespace

namespace {

std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

UsbAdapter ReadUsbAdapter(const std::string& tty, const std::string& sysfs_root) {
  namespace fs = std::filesystem;
  UsbAdapter a;
  std::error_code ec;
  const fs::path root(sysfs_root);
  const fs::path class_dir = root / "class" / "tty" / tty;
  if (tty.empty() || !fs::exists(class_dir, ec)) return a;
  a.found = true;
  const fs::path device = fs::canonical(class_dir / "device", ec);
  if (ec) return a;  // a virtual tty: no hardware behind it
  if (fs::is_symlink(device / "driver", ec)) a.driver = fs::read_symlink(device / "driver", ec).filename().string();
  // The USB device is the nearest folder above the tty's that has the ids.
  for (fs::path p = device; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
    if (fs::exists(p / "idVendor", ec) && fs::exists(p / "idProduct", ec)) {
      a.usb = true;
      a.vendor_id = FirstLine(p / "idVendor");
      a.product_id = FirstLine(p / "idProduct");
      a.product = FirstLine(p / "product");
      a.manufacturer = FirstLine(p / "manufacturer");
      a.serial = FirstLine(p / "serial");
      break;
    }
    if (p == root) break;
  }
  const fs::path latency = root / "bus" / "usb-serial" / "devices" / tty / "latency_timer";
  if (fs::exists(latency, ec)) {
    const std::string text = FirstLine(latency);
    char* end = nullptr;
    const long ms = std::strtol(text.c_str(), &end, 10);
    if (!text.empty() && end != nullptr && *end == '\0' && ms >= 0 && ms <= 255) a.latency_timer_ms = static_cast<int>(ms);
  }
  return a;
}

PortFacts ProbePort(const PortCheckSetup& setup) {
  PortFacts f;
  f.path = setup.path;
  f.simulated = setup.simulated;
  if (!f.simulated) {
    f.node = InspectDeviceNode(setup.path, setup.sysfs_root, setup.proc);
    if (!NotCheckable(f).empty()) return f;  // nothing is opened, nothing written
    {
      PortHolderSearch search = SearchPortHolders(setup.path, setup.proc);
      f.holders = std::move(search.holders);
      f.far_ends = std::move(search.far_ends);
      f.holders_unchecked = search.unchecked;
    }
    f.adapter = ReadUsbAdapter(TtyName(f.node.resolved.empty() ? setup.path : f.node.resolved), setup.sysfs_root);
  }
  if (setup.device == nullptr) return f;
  SerialDevice& device = *setup.device;
  LinkSettings settings;
  settings.baud_rate = f.rate_asked;
  f.open_tried = true;
  f.open = device.Open(settings);
  if (!f.open.ok()) return f;
  f.rate_read_back = device.RateReadBack();
  (void)device.SetModemOutputs(true, false);

  core::PlatformServices& platform = setup.platform != nullptr ? *setup.platform : core::SystemPlatform();
  const double byte_time_ms = 10'000.0 / f.rate_asked;
  f.echo.byte_time_ms = byte_time_ms;
  {
    const core::MonotonicClock& clock = setup.clock != nullptr ? *setup.clock : core::SteadyClock();
    Listener listener(device, clock);
    ProbeEcho(device, listener, clock, f.echo);
    if (!f.echo.received.empty()) {
      // A pseudo-terminal passes no break to its far end: nothing to time.
      if (!f.node.pseudo_terminal) {
        ProbeBreak(device, listener, platform, clock, f.brk);
        // Let the line settle after the break before timing single bytes.
        (void)listener.WaitUntil(Clock::now() + std::chrono::milliseconds(30),
                                 [](const Listener::Heard&) { return false; });
      }
      ProbeLatency(device, listener, clock, setup.latency_samples, byte_time_ms, f.latency);
    }
  }
  device.Close();
  return f;
}

}  // namespace serial
