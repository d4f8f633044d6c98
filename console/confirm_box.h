#pragma once
// A question the operator answers yes or no before something that cannot be
// undone (clearing the ECU's trouble codes). Behind a seam so that tests
// answer it without a modal window.

#include <QString>
#include <QWidget>

namespace console {

class ConfirmBox {
 public:
  virtual ~ConfirmBox() = default;
  // True when the operator said yes. `text` is plain text.
  [[nodiscard]] virtual bool Confirm(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The real box: a modal question with Yes and No, No the default (Enter
// does not erase anything).
class ModalConfirmBox : public ConfirmBox {
 public:
  [[nodiscard]] bool Confirm(QWidget* parent, const QString& title, const QString& text) override;
};

}  // namespace console
