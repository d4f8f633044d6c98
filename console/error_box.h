#pragma once
// The application's default error handler: a modal box with a stop icon and
// one OK button. Behind a seam so that tests record the box instead of
// blocking on it.

#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <memory>
#include <string_view>
#include <vector>

namespace console {

class ErrorBox {
 public:
  virtual ~ErrorBox() = default;
  // `text` is already the box's text (full stop rule applied).
  virtual void Show(QWidget* parent, const QString& caption, const QString& text) = 0;
};

// The real box (QMessageBox, critical icon, OK), modal until the operator
// confirms it. Its text is plain: a file named "<b>x</b>.ecu" shows as named.
class ModalErrorBox : public ErrorBox {
 public:
  void Show(QWidget* parent, const QString& caption, const QString& text) override;
};

// The box ModalErrorBox shows, not yet shown.
[[nodiscard]] std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& caption,
                                                        const QString& text);

// Test stand-in: keeps every box that would have been shown.
class RecordingErrorBox : public ErrorBox {
 public:
  struct Shown {
    QString caption;
    QString text;
  };
  void Show(QWidget* parent, const QString& caption, const QString& text) override;
  std::vector<Shown> shown;
};

// The caption of the box: the title of the running program
// (console::ApplicationTitle of its file).
[[nodiscard]] QString ApplicationTitleText();

}  // namespace console
