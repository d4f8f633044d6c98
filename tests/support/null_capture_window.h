#pragma once
// Response capture's view of a window with no request rows: nothing is
// selected, no reply row exists; log lines are kept.

#include <string>
#include <vector>

#include "core/response_capture.h"

namespace kline_test {

class NullCaptureWindow : public core::CaptureWindow {
 public:
  void RestartCycleTimerIfRunning() override {}
  void AppendLogLine(const std::string& line) override { log.push_back(line); }
  [[nodiscard]] int SelectedRequestIndex() const override { return -1; }
  [[nodiscard]] std::string RequestRowText(int) const override { return {}; }
  [[nodiscard]] int ReplyRowCount() const override { return 0; }
  void PutReplyRow(int, const std::string&) override {}

  std::vector<std::string> log;
};

}  // namespace kline_test
