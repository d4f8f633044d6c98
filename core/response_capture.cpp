#include "core/response_capture.h"

#include "core/byte_string.h"
#include "core/hex_codec.h"

namespace core {
namespace {

// The echo to look for: the hex text of what the most recent send wrote, so
// that trailing blanks, lower case or missing spaces in the row do not
// matter. Before any send, the row text itself (cut to 255).
std::string EchoPattern(const ReceiveBuffers& buffers, std::string_view row_text) {
  if (!buffers.sent_echo.empty()) return buffers.sent_echo;
  return std::string(row_text.substr(0, ByteString::kMaxLength));
}

}  // namespace

void CaptureChunk(const std::uint8_t* buffer, std::size_t length, ReceiveBuffers& buffers,
                  CaptureWindow& window) {
  window.RestartCycleTimerIfRunning();

  const std::string text = HexText(buffer, length);
  for (std::size_t i = 0; i < length; ++i) buffers.AppendRaw(buffer[i]);
  // No byte is missing from the log: a long chunk continues on more lines.
  const std::vector<std::string_view> rows = LogLines(text);
  if (rows.size() == 1) {
    window.AppendLogLine(std::string(rows.front()));
  } else {
    window.AppendLogLines(std::vector<std::string>(rows.begin(), rows.end()));
  }
  (void)buffers.RxHex.Append(text);  // a full RxHex drops the new text

  const int selected = window.SelectedRequestIndex();
  if (selected < 0) return;

  // Remove the echo once per request: through the end of the first place the
  // request's own text (and checksum, if one went out) stands in RxHex, so a
  // stray byte before it goes too and a reply that repeats the request stays.
  if (!buffers.echo_removed_since_send) {
    const std::string pattern = EchoPattern(buffers, window.RequestRowText(selected));
    if (!pattern.empty()) {
      const auto at = buffers.RxHex.view().find(pattern);
      if (at != std::string_view::npos) {
        buffers.RxHex.EraseFront(at + pattern.size());
        buffers.echo_removed_since_send = true;
      }
    }
  }

  if (window.ReplyRowCount() >= selected) window.PutReplyRow(selected, buffers.RxHex.str());
}

}  // namespace core
