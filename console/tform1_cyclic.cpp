// Cyclic polling: "SendC" switches it, every tick of Timer1 moves the
// selection one row on (wrapping) and sends that row. Each received chunk and
// each OnClearRing restart a running Timer1 (Comm321ReceiveData,
// Comm321ClearRing), so the next request leaves one interval after the line
// last showed activity, not one interval after the previous tick.

#include "console/tform1.h"
#include "init/range_check_error.h"

namespace console {

namespace {

// Why polling that is on sends nothing; the status bar says it at the press.
const QString kIdleNoInterval = QStringLiteral("SendC: interval 0 ms, no request is sent");
const QString kIdleNoRow = QStringLiteral("SendC: no row selected, nothing is sent until one is");

}  // namespace

// A refused timer ("Not enough timers available") cannot happen here: a Qt
// timer is always granted, so there is no such error path.
void TForm1::Button5Click(QObject* /*Sender*/) {
  CyclicOn = !CyclicOn;
  line_trace_.Polling(CyclicOn);
  // The button shows the flag the next press flips: checked while polling
  // (or halted by an error, where the next press switches it off).
  Button5->setChecked(CyclicOn);
  Timer1->Stop();
  ClearCyclicIdleStatus();
  if (!CyclicOn) {
    // Stopping wins over what the ticks have queued: with an interval
    // shorter than a request's time on the line, requests wait in the
    // writer's queue, and none of them may leave after this click.
    Comm321.PurgeUnsentWrites();
    return;
  }
  // Read now, and only now: a later change of SpinEdit3 takes effect at the
  // next switch-on. A negative interval leaves polling on but halted.
  const std::int32_t interval = SpinEdit3->Value();
  if (interval < 0) throw init::RangeCheckError();
  Timer1->SetInterval(static_cast<std::uint32_t>(interval));
  Timer1->Start();
  if (interval == 0) SetCyclicIdleStatus(kIdleNoInterval);
  else if (ListBox1->ItemIndex() < 0) SetCyclicIdleStatus(kIdleNoRow);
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

void TForm1::Timer1Timer(QObject* /*Sender*/) {
  Timer1->Stop();
  const int selected = ListBox1->ItemIndex();
  if (selected >= 0) ListBox1->SetItemIndex(selected + 1 < ListBox1->Count() ? selected + 1 : 0);
  const int next = ListBox1->ItemIndex();
  if (next >= 0) {
    ClearCyclicIdleStatus();
    // "ChS" is read at every tick. A send that cannot open the port raises
    // past the restart below: polling halts until "SendC" is pressed again.
    SendRequestRow(next, CheckBox1->isChecked());
  }
  Timer1->Start();
}

}  // namespace console
