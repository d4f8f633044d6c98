// Cyclic polling: "SendC" switches it, every tick of Timer1 moves the
// selection one row on (wrapping) and sends that row. Each received chunk and
// each line event restart a running Timer1 (the session's, on the link's
// line activity), so the next request leaves one interval after the line
// last showed activity, not one interval after the previous tick.

#include "console/tform1.h"

namespace console {

namespace {

// Why polling that is on sends nothing; the status bar says it at the press.
const QString kIdleNoInterval = QStringLiteral("SendC: interval 0 ms, no request is sent");
const QString kIdleNoRow = QStringLiteral("SendC: no row selected, nothing is sent until one is");

}  // namespace

// A refused timer ("Not enough timers available") cannot happen here: a Qt
// timer is always granted, so there is no such error path.
void TForm1::Button5Click(QObject* /*Sender*/) {
  ClearCyclicIdleStatus();
  // The button shows the flag this press sets: checked while polling (or
  // halted by an error, where the next press switches it off).
  Button5->setChecked(!CyclicOn);
  // SpinEdit3 is read now, only when polling goes on; a negative interval
  // raises, leaving polling on but halted.
  session_.SwitchPolling();
  if (!CyclicOn) return;
  if (Timer1->Interval() == 0) {
    SetCyclicIdleStatus(kIdleNoInterval);
  } else if (ListBox1->ItemIndex() < 0) {
    SetCyclicIdleStatus(kIdleNoRow);
  }
}

void TForm1::SetCyclicIdleStatus(const QString& text) {
  StatusBar1->SetPanelText(text);
  cyclic_idle_status_ = text;
}

// Takes back the idle reason once it no longer holds, unless something else
// (a line error) has been shown since.
void TForm1::ClearCyclicIdleStatus() {
  if (!cyclic_idle_status_.isEmpty() && StatusBar1->PanelText() == cyclic_idle_status_) {
    StatusBar1->SetPanelText(QString());
  }
  cyclic_idle_status_.clear();
}

// The selection moves one row on and that row is sent ("ChS" read now); a
// send that cannot open the port raises past the timer's restart, so
// polling halts until "SendC" is pressed again.
void TForm1::Timer1Timer(QObject* /*Sender*/) { session_.PollTick(); }

}  // namespace console
