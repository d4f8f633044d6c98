#include "console/window_adapters.h"

#include "console/line_error_text.h"
#include "console/send_status_text.h"
#include "core/hex_codec.h"

namespace console {

int WindowSession::PortNumber() const { return form_.SpinEdit5->Value(); }
std::int32_t WindowSession::FastInitLowTime() const { return form_.SpinEdit1->Value(); }
std::int32_t WindowSession::FastInitHighTime() const { return form_.SpinEdit2->Value(); }
std::int32_t WindowSession::FiveBaudBitTime() const { return form_.SpinEdit4->Value(); }
std::string WindowSession::StartRequestText() const { return ToBytes(form_.InitDiagS->text()); }
std::string WindowSession::InitAddressText() const { return ToBytes(form_.AddrINIT->text()); }

int WindowSession::SelectedRequestIndex() const { return form_.ListBox1->ItemIndex(); }

std::string WindowSession::RequestRowText(int index) const {
  return ToBytes(form_.ListBox1->RowStart(index, static_cast<qsizetype>(core::ByteString::kMaxLength)));
}

int WindowSession::RequestRowCount() const { return form_.ListBox1->Count(); }

// A selection of the program's: no click, so Edit1 keeps its text.
void WindowSession::SelectRequestRow(int index) { form_.ListBox1->SetItemIndex(index); }

std::int32_t WindowSession::CyclicInterval() const { return form_.SpinEdit3->Value(); }
bool WindowSession::CyclicChecksum() const { return form_.CheckBox1->isChecked(); }
void WindowSession::ProcessMessages() { form_.ProcessMessages(); }

void WindowSession::ChunkReceived(const session::ReceivedData& /*data*/, std::span<const std::string> log_lines) {
  form_.CallHandler([&] {
    if (log_lines.size() == 1) {
      form_.AppendLogLine(log_lines.front());
      return;
    }
    // One change of the log for all of them: a flood's long chunks would
    // otherwise lay out and trim the log once per line.
    std::string joined;
    for (const std::string& line : log_lines) {
      if (!joined.empty()) joined += '\n';
      joined += line;
    }
    form_.AppendLogLine(joined);
  });
}

// Row `row` of ListBox2 is replaced; when the list has exactly `row` rows it
// becomes the new last row; with fewer rows nothing is shown.
void WindowSession::ReplyForRequest(int row, const std::string& text) {
  form_.CallHandler([&] {
    ListBox& replies = *form_.ListBox2;
    if (row < replies.Count()) {
      replies.SetRow(row, FromBytes(text));
    } else if (row == replies.Count()) {
      replies.AppendRow(FromBytes(text));
    }
  });
}

void WindowSession::LineError(std::uint32_t error_flags) {
  form_.CallHandler([&] { form_.Comm321Error(error_flags); });
}

void WindowSession::HungUp(int /*os_error*/) {
  form_.CallHandler([&] { form_.Comm321RequestHangup(form_.Comm321); });
}

void WindowSession::PortShared(const std::string& who) {
  form_.CallHandler([&] { form_.Comm321PortShared(who); });
}

void WindowSession::LinkNotice(const std::string& text, bool error) {
  form_.CallHandler([&] {
    for (std::string_view row : core::LogLines(text)) form_.AppendLogLine(std::string(row));
    if (error) form_.StatusBar1->SetPanelText(FromBytes(text));
  });
}

void WindowSession::PortOpened() { form_.ShowPortOpen(); }

void WindowSession::WakeupLogLine(const std::string& line) {
  // "(" + RxHex + ")" can be longer than one log line.
  for (std::string_view row : core::LogLines(line)) form_.AppendLogLine(std::string(row));
  // The wake-ups block the window thread for seconds: paint the line now
  // (painting handles no input) rather than when the pattern has ended.
  form_.Memo1->viewport()->repaint();
}

void WindowSession::KeyBytes(const std::string& kw1, const std::string& kw2) {
  form_.KW1->setText(FromBytes(kw1));
  form_.KW2->setText(FromBytes(kw2));
}

void WindowSession::WakeupButtonEnabled(bool enabled) {
  QWidget* clicked = form_.wakeup_button_;
  if (clicked == nullptr) return;
  clicked->setEnabled(enabled);
  clicked->repaint();  // seen disabled before the pattern, not after it
}

// A phase more than 0.5 ms off its set value is shown in the status bar.
void WindowSession::PatternTimed(const init::PatternTiming& timing) {
  const std::string warning = init::PhaseWarning(timing);
  if (!warning.empty()) form_.StatusBar1->SetPanelText(FromBytes(warning));
}

// The idle reason goes with the first request a tick sends.
void WindowSession::PollingSends(int /*row*/) { form_.ShowStanding(); }

void WindowSession::PortClosed() { form_.ShowStanding(); }

void WindowSession::ExchangeGrew(const session::Exchange& /*exchange*/) { form_.TrafficSeen(); }

void WindowSession::WakeupStarted(trace::TraceWakeup /*kind*/) { form_.ShowKeyBytesPending(); }

void WindowSession::WakeupDone(const session::WakeResult& /*result*/) { form_.WakeupEnded(); }

void WindowSession::WakeupRetried(const std::string& text) {
  form_.StatusBar1->ShowMessage(FromBytes(text), std::chrono::seconds(20));
}

void WindowSession::WakeupVerdictMade(const session::WakeupVerdict& verdict) {
  form_.CallHandler([&] { form_.ShowVerdict(verdict); });
}

// What was sent of a request that did not convert whole, and where the
// conversion stopped.
void WindowSession::RequestNotWhole(int /*row*/, const core::HexConversion& conversion, bool with_checksum) {
  const std::string status = NotWholeStatus(conversion, with_checksum);
  if (!status.empty()) form_.StatusBar1->SetPanelText(FromBytes(status));
}

}  // namespace console
