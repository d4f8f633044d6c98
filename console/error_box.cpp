#include "console/error_box.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "console/error_text.h"

namespace console {

std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& caption,
                                          const QString& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, caption, QString(),
                                           QMessageBox::Ok, parent);
  // Messages name files and devices: never read them as markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  return box;
}

void ModalErrorBox::Show(QWidget* parent, const QString& caption, const QString& text) {
  MakeErrorBox(parent, caption, text)->exec();
}

void RecordingErrorBox::Show(QWidget* /*parent*/, const QString& caption, const QString& text) {
  shown.push_back({caption, text});
}

QString ApplicationTitleText() {
  return QString::fromStdString(ApplicationTitle(QCoreApplication::applicationFilePath().toStdString()));
}

}  // namespace console
