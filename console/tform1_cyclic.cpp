// Cyclic polling: "SendC" switches it, every tick of Timer1 moves the
// selection one row on (wrapping) and sends that row. Each received chunk and
// each line event restart a running Timer1 (the session's, on the link's
// line activity), so the next request leaves one interval after the line
// last showed activity, not one interval after the previous tick.

#include "console/tform1.h"

namespace console {

// A refused timer ("Not enough timers available") cannot happen here: a Qt
// timer is always granted, so there is no such error path.
void TForm1::Button5Click(QObject* /*Sender*/) {
  // The button shows the flag this press sets: checked while polling (or
  // halted by an error, where the next press switches it off).
  Button5->setChecked(!CyclicOn);
  // SpinEdit3 is read now, only when polling goes on; a negative interval
  // raises, leaving polling on but halted. The standing text says whether
  // polling runs, and when it is on but cannot send, why.
  StatusBar1->ClearMessage();
  try {
    session_.SwitchPolling();
  } catch (...) {
    ShowStanding();
    throw;
  }
  ShowStanding();
}

// The selection moves one row on and that row is sent ("ChS" read now); a
// send that cannot open the port raises past the timer's restart, so
// polling halts until "SendC" is pressed again.
void TForm1::Timer1Timer(QObject* /*Sender*/) {
  try {
    session_.PollTick();
  } catch (...) {
    ShowStanding();  // halted: polling no longer runs
    throw;
  }
}

}  // namespace console
