#include "console/window_adapters.h"

namespace console {

void WindowCapture::RestartCycleTimerIfRunning() { form_.Timer1->RestartIfRunning(); }

void WindowCapture::AppendLogLine(const std::string& line) { form_.AppendLogLine(line); }

void WindowCapture::AppendLogLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  form_.AppendLogLine(joined);
}

int WindowCapture::SelectedRequestIndex() const { return form_.ListBox1->ItemIndex(); }

// The echo pattern uses at most a send's 255 characters of the row: take no
// more, so a chunk costs the same whatever the row's length.
std::string WindowCapture::RequestRowText(int index) const {
  return ToBytes(form_.ListBox1->RowStart(index, static_cast<qsizetype>(core::ByteString::kMaxLength)));
}

int WindowCapture::ReplyRowCount() const { return form_.ListBox2->Count(); }

void WindowCapture::PutReplyRow(int index, const std::string& text) {
  ListBox& replies = *form_.ListBox2;
  if (index < replies.Count()) replies.SetRow(index, FromBytes(text));
  else if (index == replies.Count()) replies.AppendRow(FromBytes(text));
}

bool WindowLink::IsOpen() const { return form_.Comm321.Enabled(); }

void WindowLink::EnsurePortOpen() { form_.EnsurePortOpen(); }

void WindowLink::Write(const core::ByteString& bytes) {
  (void)form_.Comm321.WriteCommData(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
}

}  // namespace console
