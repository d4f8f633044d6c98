#include "app/trace_file_link.h"

#include <QMetaObject>
#include <QString>

namespace app {
namespace {

void ShowReports(console::TForm1& form, trace::TraceFileWriter& file) {
  for (const std::string& report : file.TakeReports()) {
    const QString text = QString::fromStdString(report);
    form.StatusBar1->SetPanelText(text);
    form.Memo1->AppendLine(text);
    form.LineTrace().Note(report);
  }
}

}  // namespace

TraceFileLink::TraceFileLink(console::TForm1& form, trace::TraceFileWriter& file) : file_(file) {
  form.LineTrace().AddSink([&file](const trace::TraceEvent& e, std::string_view text) { file.Write(e, text); });
  // Called on the writer's thread too: it only posts to the window thread.
  file.SetOnReport([&form, &file] {
    QMetaObject::invokeMethod(
        &form, [&form, &file] { ShowReports(form, file); }, Qt::QueuedConnection);
  });
}

TraceFileLink::~TraceFileLink() { file_.SetOnReport({}); }

}  // namespace app
