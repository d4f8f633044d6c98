// The kline-tester program (app::RunTester, unchanged) with a probe, so that
// the bench can watch the real program from outside. The probe hooks in when
// the application object is created and, on stdout:
//   "probe: shown"      once the window has been shown and its first events
//                       handled;
//   "probe: port open"  when KLINE_PROBE_OPEN_PORT is set: after "shown" it
//                       clicks "OpenPort" once, as the operator would;
//   "probe: fast inits done"  when KLINE_PROBE_FAST_INITS=N is set as well:
//                       then it clicks "FastInit+Init" N times, one every
//                       KLINE_PROBE_PAUSE_MS (default 400), and closes the
//                       window (for timing the patterns from outside, e.g.
//                       with the kernel's syscall events).
// Nothing else of the program changes.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "app/run_tester.h"
#include "console/tform1.h"

namespace {

// Clicks "FastInit+Init" `left` more times, `pause_ms` apart, then closes
// the window.
void ClickFastInits(console::TForm1* form, int left, int pause_ms) {
  if (left <= 0) {
    std::printf("probe: fast inits done\n");
    std::fflush(stdout);
    form->close();
    return;
  }
  QTimer::singleShot(pause_ms, form, [form, left, pause_ms] {
    form->Button8->click();
    ClickFastInits(form, left - 1, pause_ms);
  });
}

class ShowWatcher : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (done_ || event->type() != QEvent::Show) return false;
    auto* form = qobject_cast<console::TForm1*>(watched);
    if (form == nullptr) return false;
    done_ = true;
    // After the show has been handled: the window is on the screen.
    QTimer::singleShot(0, form, [form] {
      std::printf("probe: shown\n");
      std::fflush(stdout);
      if (std::getenv("KLINE_PROBE_OPEN_PORT") == nullptr) return;
      form->CallHandler([form] { form->Button1Click(form->Button1); });
      std::printf(form->Comm321.Enabled() ? "probe: port open\n" : "probe: port not open\n");
      std::fflush(stdout);
      if (const char* inits = std::getenv("KLINE_PROBE_FAST_INITS")) {
        const char* pause = std::getenv("KLINE_PROBE_PAUSE_MS");
        ClickFastInits(form, std::atoi(inits), pause != nullptr ? std::atoi(pause) : 400);
      }
    });
    return false;
  }

 private:
  bool done_ = false;
};

void InstallProbe() {
  auto* watcher = new ShowWatcher;
  watcher->setParent(qApp);
  qApp->installEventFilter(watcher);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)

int main(int argc, char** argv) { return app::RunTester(argc, argv); }
