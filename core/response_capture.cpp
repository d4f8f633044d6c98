#include "core/response_capture.h"

#include "core/byte_string.h"
#include "core/hex_codec.h"

namespace core {
namespace {

// The echo a request row leaves in RxHex: the row text (cut to 255) and, when
// the most recent send appended a checksum, " " and its two hex digits.
std::string EchoPattern(std::string_view row_text, bool with_checksum) {
  std::string pattern(row_text.substr(0, ByteString::kMaxLength));
  if (with_checksum && !pattern.empty()) {
    if (auto bytes = ConvertHexText(pattern)) pattern += " " + HexByte(AdditiveChecksum(*bytes));
  }
  return pattern;
}

}  // namespace

void CaptureChunk(const std::uint8_t* buffer, std::size_t length, ReceiveBuffers& buffers,
                  CaptureWindow& window) {
  window.RestartCycleTimerIfRunning();

  const std::string line = HexLine(buffer, length);
  for (std::size_t i = 0; i < length; ++i) buffers.AppendRaw(buffer[i]);
  window.AppendLogLine(line);
  buffers.RxHex.Append(line);

  const int selected = window.SelectedRequestIndex();
  if (selected < 0) return;

  // Remove the echo once per request: through the end of the first place the
  // request's own text (and checksum, if one went out) stands in RxHex, so a
  // stray byte before it goes too and a reply that repeats the request stays.
  if (!buffers.echo_removed_since_send) {
    const std::string pattern =
        EchoPattern(window.RequestRowText(selected), buffers.last_send_had_checksum);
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
