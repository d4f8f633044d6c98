// Fast and 5-baud initialisation: the session makes them (session/session.h),
// reading the settings controls at the moment of use; the window shows their
// log lines, key bytes, the clicked button and the phases' warning
// (console/window_adapters.h).

#include <QWidget>

#include "console/tform1.h"

namespace console {
namespace {

// The clicked control for as long as its wake-up runs; a wake-up started
// from a nested handler (inside the 5-baud waits) has its own.
class ClickedButton {
 public:
  ClickedButton(QWidget*& slot, QObject* clicked) : slot_(slot), before_(slot) {
    slot_ = qobject_cast<QWidget*>(clicked);
  }
  ~ClickedButton() { slot_ = before_; }
  ClickedButton(const ClickedButton&) = delete;
  ClickedButton& operator=(const ClickedButton&) = delete;

 private:
  QWidget*& slot_;
  QWidget* before_;
};

}  // namespace

void TForm1::Button8Click(QObject* Sender) {
  const ClickedButton clicked(wakeup_button_, Sender);
  session_.FastInit();
}

void TForm1::FastInitWakeup() {
  const ClickedButton clicked(wakeup_button_, nullptr);
  session_.FastInitWakeup();
}

void TForm1::Button9Click(QObject* Sender) {
  const ClickedButton clicked(wakeup_button_, Sender);
  session_.FiveBaudInit();
}

}  // namespace console
