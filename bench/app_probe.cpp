// The kline-tester program (app::RunTester, unchanged) with a probe, so that
// the bench can watch the real program from outside. The probe hooks in when
// the application object is created and, on stdout:
//   "probe: shown"      once the window has been shown and its first events
//                       handled;
//   "probe: port open"  when KLINE_PROBE_OPEN_PORT is set: after "shown" it
//                       clicks "OpenPort" once, as the operator would.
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
