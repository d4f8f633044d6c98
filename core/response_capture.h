#pragma once
// Response capture: the single consumer of received chunks. For each chunk:
// restart a running cycle timer, log one hex line, fill RxRaw and RxHex,
// strip the selected request's echo from RxHex, show RxHex in the reply row.

#include <cstdint>
#include <string>
#include <vector>

#include "core/receive_buffers.h"

namespace core {

// What response capture needs of the window.
class CaptureWindow {
 public:
  virtual ~CaptureWindow() = default;
  // Stop and start the cycle timer when it runs; a stopped timer stays stopped.
  virtual void RestartCycleTimerIfRunning() = 0;
  virtual void AppendLogLine(const std::string& line) = 0;
  // The lines of one long chunk, in order; a window may add them in one go.
  virtual void AppendLogLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) AppendLogLine(line);
  }
  // Selected row of the request list, -1 for none.
  [[nodiscard]] virtual int SelectedRequestIndex() const = 0;
  [[nodiscard]] virtual std::string RequestRowText(int index) const = 0;
  [[nodiscard]] virtual int ReplyRowCount() const = 0;
  // Replaces row `index`, or appends when index == ReplyRowCount().
  virtual void PutReplyRow(int index, const std::string& text) = 0;
};

// Handles one chunk (1 to 32768 bytes), on the window thread.
void CaptureChunk(const std::uint8_t* buffer, std::size_t length, ReceiveBuffers& buffers,
                  CaptureWindow& window);

}  // namespace core
