#include <QWidget>
#include <string>

#include "console/tform1.h"
#include "console/window_adapters.h"
#include "core/hex_codec.h"
#include "init/fast_init.h"
#include "init/five_baud_init.h"
#include "init/wakeup_host.h"

namespace console {
namespace {

// The wake-up sequences' view of the window: its settings controls read at
// the moment of use, the serial component, the receive buffers, the log, the
// key-byte displays and the clicked button.
class WindowWakeupHost final : public init::WakeupHost {
 public:
  WindowWakeupHost(TForm1& form, QObject* clicked)
      : form_(form), link_(form), clicked_(qobject_cast<QWidget*>(clicked)) {}

  bool IsOpen() const override { return link_.IsOpen(); }
  void EnsurePortOpen() override { link_.EnsurePortOpen(); }
  void Write(const core::ByteString& bytes) override { link_.Write(bytes); }

  std::int32_t FastInitLowTime() const override { return form_.SpinEdit1->Value(); }
  std::int32_t FastInitHighTime() const override { return form_.SpinEdit2->Value(); }
  std::int32_t FiveBaudBitTime() const override { return form_.SpinEdit4->Value(); }
  std::string StartRequestText() const override { return ToBytes(form_.InitDiagS->text()); }
  std::string InitAddressText() const override { return ToBytes(form_.AddrINIT->text()); }

  void EscapeCommFunction(std::uint32_t code) override {
    (void)form_.Comm321.EscapeCommFunction(code);
  }
  core::ReceiveBuffers& Buffers() override { return form_.Rx; }
  void AppendLogLine(const std::string& line) override {
    // "(" + RxHex + ")" can be longer than one log line.
    for (std::string_view row : core::LogLines(line)) form_.AppendLogLine(std::string(row));
  }
  void ShowKeyBytes(const std::string& kw1, const std::string& kw2) override {
    form_.KW1->setText(FromBytes(kw1));
    form_.KW2->setText(FromBytes(kw2));
  }
  void EnableClickedButton(bool enabled) override {
    if (clicked_ != nullptr) clicked_->setEnabled(enabled);
  }
  void ProcessMessages() override { form_.ProcessMessages(); }

 private:
  TForm1& form_;
  WindowLink link_;
  QWidget* clicked_;
};

}  // namespace

void TForm1::Button8Click(QObject* Sender) {
  WindowWakeupHost host(*this, Sender);
  init::FastInit(host, Platform());
}

void TForm1::FastInitWakeup() {
  WindowWakeupHost host(*this, nullptr);
  init::FastInitWakeup(host, Platform());
}

void TForm1::Button9Click(QObject* Sender) {
  WindowWakeupHost host(*this, Sender);
  init::FiveBaudInit(host, Platform());
}

}  // namespace console
