#pragma once
// The real window on the simulated K-line, for the wake-up tests, with helpers
// that read the log and the line's trace.
//
// On virtual time (Time::kVirtual) the window's sleeps, its cycle timer and
// the line run on a kline_test::VirtualClock that this thread drives: the
// time passes only in the window's own sleeps and in RunFor / RunUntil, which
// pump the window's messages and fire its timer as they go. On real time the
// same helpers wait on the wall clock.

#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "console/tform1.h"
#include "core/hex_codec.h"
#include "sim/chip_profile.h"
#include "sim/ecu_profile.h"
#include "sim/line_trace.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_platform.h"
#include "virtual_window_time.h"
#include "window_fixture.h"

namespace console::testing {

class SimWindow {
 public:
  enum class Time { kReal, kVirtual };

  explicit SimWindow(const std::string& profile, Time time = Time::kReal)
      : SimWindow(*sim::FindProfile(profile), time) {}
  explicit SimWindow(const sim::EcuProfile& profile, Time time = Time::kReal)
      : os(time == Time::kVirtual ? std::make_unique<kline_test::VirtualPlatform>(clock) : nullptr),
        line(std::make_shared<sim::SimulatedLine>(profile,
                                                  os ? static_cast<sim::LineClock&>(clock) : sim::SteadyLineClock())),
        devices(line),
        window(devices, os.get(), os ? window_time.Wakers() : DeadlineWakerFactory()) {}
  // The window on the ELM327 link, a simulated chip in front of the ECU.
  SimWindow(const sim::EcuProfile& profile, const std::string& chip, Time time)
      : os(time == Time::kVirtual ? std::make_unique<kline_test::VirtualPlatform>(clock) : nullptr),
        line(std::make_shared<sim::SimulatedLine>(profile, *sim::FindChip(chip),
                                                  os ? static_cast<sim::LineClock&>(clock) : sim::SteadyLineClock())),
        devices(line),
        window(devices, os.get(), os ? window_time.Wakers() : DeadlineWakerFactory(), LinkKind::kElm327) {}

  TForm1& form() { return *window.form; }

  // Pumps the window's messages until `done()` or until `timeout` has passed
  // (virtual time, see VirtualWindowTime, or the wall clock); returns done().
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (!os) return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
    return window_time.RunUntil(done, timeout);
  }
  void RunFor(std::chrono::milliseconds how_long) {
    (void)RunUntil([] { return false; }, how_long);
  }

  // The log's lines, oldest first.
  [[nodiscard]] std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    for (const QString& l : window.form->Memo1->Lines()) lines.push_back(ToBytes(l));
    return lines;
  }

  // The log less its start line and the hex lines of received chunks: what
  // the wake-up sequences wrote themselves.
  [[nodiscard]] std::vector<std::string> OwnLogLines() const {
    std::vector<std::string> own;
    for (const auto& l : LogLines())
      if (l != "Memo1" && !IsHexLine(l)) own.push_back(l);
    return own;
  }

  // The hex lines logged after the first line equal to `after`, joined.
  [[nodiscard]] std::string HexLinesAfter(const std::string& after) const {
    std::string joined;
    bool seen = false;
    for (const auto& l : LogLines()) {
      if (seen && IsHexLine(l)) joined += l;
      if (l == after) seen = true;
    }
    return joined;
  }

  // What the tester put on the line, as hex text.
  [[nodiscard]] std::string TesterBytes() const {
    std::string text;
    for (auto b : sim::BytesFrom(line->Trace(), sim::TraceEntry::Source::kTester))
      text += (text.empty() ? "" : " ") + core::HexByte(b);
    return text;
  }

  [[nodiscard]] static bool IsHexLine(const std::string& l) {
    static const std::regex hex("([0-9A-F]{2} )+");
    return std::regex_match(l, hex);
  }

  kline_test::VirtualClock clock;
  std::unique_ptr<kline_test::VirtualPlatform> os;  // on virtual time only
  VirtualWindowTime window_time{clock};
  std::shared_ptr<sim::SimulatedLine> line;
  sim::SimDeviceProvider devices;
  WindowFixture window;
};

}  // namespace console::testing
