#pragma once
// The demonstration the run script shows on a machine without a display:
// open the port, wake the ECU with the fast initialisation, poll the request
// list cyclically for about two seconds so that the replies fill the reply
// list, then save a picture of the window and print on stdout the start
// request, the log's first lines and every request row with its reply row.

#include <QString>

#include "console/tform1.h"

namespace app {

// Runs on the shown window; returns the program's exit code (0 when the
// picture was saved). Errors the window raises are printed, not boxed.
[[nodiscard]] int RunDemoScreenshot(console::TForm1& form, const QString& path);

// Prints what the window would show in its error box, and remembers it.
class PrintingErrorBox : public console::ErrorBox {
 public:
  void Show(QWidget* parent, const QString& caption, const QString& text) override;
  int shown = 0;
};

}  // namespace app
