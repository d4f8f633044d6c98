// The status bar: messages that live for a while (what just happened), the
// standing text under them (what the port is doing: open on what, polling
// or not, the ECU asleep after P3 max), and what a wake-up came to, with the
// key-byte boxes. The messages' lives and the watch for the ECU falling
// asleep run on the window's deadline wakers (virtual time in tests).

#include "console/link_status_text.h"
#include "console/tform1.h"
#include "core/hex_codec.h"
#include "diag/reply_times.h"

namespace console {
namespace {

// Why polling that is on sends nothing.
const QString kIdleNoInterval = QStringLiteral("SendC: interval 0 ms, no request is sent");
const QString kIdleNoRow = QStringLiteral("SendC: no row selected, nothing is sent until one is");

// A verdict stays long enough to be read after a 5-baud's seconds of waiting.
constexpr std::chrono::seconds kVerdictLife{20};

// Shown in the key-byte boxes while a wake-up runs: the last session's
// values are no longer the ECU's.
const QString kKeyBytePending = QStringLiteral("..");
const QString kNoKeyByte = QStringLiteral("--");

}  // namespace

void TForm1::ShowStanding() {
  QStringList parts;
  if (session_.IsOpen()) {
    ever_opened_ = true;
    const session::LinkPort port = session_.link().Port();
    parts << FromBytes(PortOpenStatus(port.name, port.device, port.rate));
  } else if (ever_opened_) {
    parts << FromBytes(PortClosedStatus(session_.link().Port().name));
  }
  if (session_.PollingRuns()) {
    if (Timer1->Interval() == 0) {
      parts << kIdleNoInterval;
    } else if (ListBox1->ItemIndex() < 0) {
      parts << kIdleNoRow;
    } else {
      parts << QStringLiteral("polling every %1 ms").arg(Timer1->Interval());
    }
  }
  const diag::LinkState link = tracker_.State();
  standing_asleep_ = link.readiness == diag::Readiness::kAsleep;
  if (standing_asleep_) {
    parts << QStringLiteral("the ECU is asleep: nothing on the line for longer than P3 max (%1 s); wake it again")
                 .arg(std::chrono::duration<double>(diag::ReplyTimes().p3_max).count());
  }
  StatusBar1->SetStanding(parts.join(QStringLiteral("; ")));
}

void TForm1::ShowPortOpen() {
  StatusBar1->ClearMessage();
  ShowStanding();
}

// The line carries bytes again: a standing "asleep" may no longer hold.
void TForm1::TrafficSeen() {
  if (standing_asleep_) ShowStanding();
}

// While the ECU is awake, look again once P3 max has passed since the last
// traffic: if nothing came meanwhile, the standing text says it is asleep.
void TForm1::WatchForSleep() {
  if (!asleep_waker_) return;
  const diag::LinkState link = tracker_.State();
  if (link.readiness == diag::Readiness::kAsleep) {
    ShowStanding();
    return;
  }
  if (!link.awake()) return;
  // The tracker counts the quiet from the last traffic, or from the wake-up
  // when that came later.
  const core::Time last_traffic =
      tracker_.LastTraffic() ? core::Time(std::chrono::duration_cast<core::Duration>(*tracker_.LastTraffic()))
                             : last_wakeup_;
  const core::Time due =
      std::max(last_traffic, last_wakeup_) + diag::ReplyTimes().p3_max + std::chrono::milliseconds(1);
  const core::Time now = asleep_waker_->Now();
  // Not asleep though it seemed due: look again a little later, never in a
  // loop at the same moment.
  asleep_waker_->WakeAt(due > now ? due : now + std::chrono::milliseconds(100));
}

void TForm1::WakeupEnded() { last_wakeup_ = platform_.Now(); }

void TForm1::ShowKeyBytesPending() {
  KW1->setText(kKeyBytePending);
  KW2->setText(kKeyBytePending);
}

// The verdict's line, with the shortcut to the analysis behind it; the
// key-byte boxes show what the wake-up gave, "--" when it gave none.
void TForm1::ShowVerdict(const session::WakeupVerdict& verdict) {
  KW1->setText(verdict.key_bytes ? FromBytes(core::HexByte((*verdict.key_bytes)[0])) : kNoKeyByte);
  KW2->setText(verdict.key_bytes ? FromBytes(core::HexByte((*verdict.key_bytes)[1])) : kNoKeyByte);
  StatusBar1->ShowMessage(FromBytes(verdict.text) + QStringLiteral(" (Ctrl+T: the line trace's analysis)"),
                          kVerdictLife);
  ShowStanding();
  WatchForSleep();
}

}  // namespace console
