#include "app/demo.h"

#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <iostream>

namespace app {
namespace {

// Lets the window run (chunks, ticks, repaints) for `ms` milliseconds.
void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

void PrintingErrorBox::Show(QWidget* /*parent*/, const QString& caption, const QString& text) {
  std::cerr << caption.toStdString() << ": " << text.toStdString() << '\n';
  ++shown;
}

int RunDemoScreenshot(console::TForm1& form, const QString& path) {
  RunFor(200);
  form.Button1->click();  // OpenPort, selects row 0
  if (!form.Comm321.Enabled()) {
    std::cerr << "The demonstration could not open the port.\n";
    return 1;
  }
  form.Button8->click();  // fast initialisation and the start request
  RunFor(500);
  form.Button5->click();  // SendC: the list, row after row
  RunFor(2000);
  form.repaint();
  const bool saved = form.grab().save(path);
  if (form.CyclicOn) form.Button5->click();
  // What the window shows, for a script to compare: the log's first lines
  // (the wake-up's echo and answer) and each request with its reply row.
  std::cout << "start request: " << form.InitDiagS->text().toStdString() << '\n';
  const QStringList log = form.Memo1->Lines();
  for (qsizetype i = 0; i < std::min<qsizetype>(log.size(), 3); ++i) {
    std::cout << "log: " << log.at(i).toStdString() << '\n';
  }
  for (int row = 0; row < form.ListBox1->Count(); ++row) {
    std::cout << "row " << row << ": " << form.ListBox1->Row(row).toStdString() << " -> "
              << form.ListBox2->Row(row).toStdString() << '\n';
  }
  std::cout.flush();
  form.close();
  if (!saved) {
    std::cerr << "Could not save the screenshot to " << path.toStdString() << ".\n";
    return 1;
  }
  return 0;
}

}  // namespace app
