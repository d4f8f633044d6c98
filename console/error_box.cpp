#include "console/error_box.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "console/error_text.h"

namespace console {

void ModalErrorBox::Show(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

void RecordingErrorBox::Show(QWidget* /*parent*/, const QString& caption, const QString& text) {
  shown.push_back({caption, text});
}

QString ApplicationTitleText() {
  return QString::fromStdString(ApplicationTitle(QCoreApplication::applicationFilePath().toStdString()));
}

}  // namespace console
