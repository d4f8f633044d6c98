#pragma once
// The real window on the simulated K-line, for the wake-up tests, with helpers
// that read the log and the line's trace.

#include <QStringList>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "console/tform1.h"
#include "core/hex_codec.h"
#include "sim/ecu_profile.h"
#include "sim/line_trace.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "window_fixture.h"

namespace console::testing {

class SimWindow {
 public:
  explicit SimWindow(const std::string& profile)
      : line(std::make_shared<sim::SimulatedLine>(*sim::FindProfile(profile))),
        devices(line),
        window(devices) {}

  TForm1& form() { return *window.form; }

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

  std::shared_ptr<sim::SimulatedLine> line;
  sim::SimDeviceProvider devices;
  WindowFixture window;
};

}  // namespace console::testing
