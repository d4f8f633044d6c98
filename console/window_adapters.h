#pragma once
// The views core and init have of the window, kept out of TForm1's own face:
// response capture sees the log and the two lists, SendHexCommand and the
// wake-ups see the serial component. Each adapter holds the window and
// forwards to its controls; build one where it is needed, on the window
// thread, and let it go with the call.

#include "console/tform1.h"
#include "core/request_sender.h"
#include "core/response_capture.h"

namespace console {

class WindowCapture final : public core::CaptureWindow {
 public:
  explicit WindowCapture(TForm1& form) : form_(form) {}
  void RestartCycleTimerIfRunning() override;
  void AppendLogLine(const std::string& line) override;
  // One change of the log for all of them: a flood's long chunks would
  // otherwise lay out and trim the log once per line.
  void AppendLogLines(const std::vector<std::string>& lines) override;
  [[nodiscard]] int SelectedRequestIndex() const override;
  [[nodiscard]] std::string RequestRowText(int index) const override;
  [[nodiscard]] int ReplyRowCount() const override;
  void PutReplyRow(int index, const std::string& text) override;

 private:
  TForm1& form_;
};

class WindowLink final : public core::RequestLink {
 public:
  explicit WindowLink(TForm1& form) : form_(form) {}
  [[nodiscard]] bool IsOpen() const override;
  void EnsurePortOpen() override;
  void Write(const core::ByteString& bytes) override;

 private:
  TForm1& form_;
};

}  // namespace console
