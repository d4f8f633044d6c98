#include "console/spin_edit.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QWheelEvent>

#include "console/spin_value.h"

namespace console {

SpinEdit::SpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setAccelerated(false);
  setKeyboardTracking(true);
  setFocusPolicy(Qt::StrongFocus);  // not Qt::WheelFocus
  lineEdit()->setText(QStringLiteral("0"));
  connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
    const int value = Value();
    QAccessibleValueChangeEvent event(this, value);
    QAccessible::updateAccessibility(&event);
    emit valueChanged(value);
  });
}

std::int32_t SpinEdit::Value() const { return SpinValueOf(text().toStdString()); }

void SpinEdit::SetValue(std::int32_t value) { SetText(QString::number(value)); }

void SpinEdit::SetText(const QString& text) { lineEdit()->setText(text); }

void SpinEdit::stepBy(int steps) {
  SetValue(SteppedSpinValue(Value(), steps));
  selectAll();
}

bool SpinEdit::MayHold(QChar c) const {
  if (c.isDigit() && c.unicode() < 0x80) return true;
  if (c == u'+' || c == u'-') return true;
  return QString(c) == locale().decimalPoint();
}

QValidator::State SpinEdit::validate(QString& input, int& /*pos*/) const {
  // Every text made of the accepted characters is kept as it stands, so the
  // edit never rewrites what the operator typed; only pasted junk is refused.
  for (QChar c : input) {
    if (!MayHold(c)) return QValidator::Invalid;
  }
  return QValidator::Acceptable;
}

void SpinEdit::fixup(QString& /*input*/) const {}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
  return QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
}

void SpinEdit::wheelEvent(QWheelEvent* event) {
  if (!hasFocus()) {
    event->ignore();  // to the window beneath
    return;
  }
  QAbstractSpinBox::wheelEvent(event);
}

void SpinEdit::keyPressEvent(QKeyEvent* event) {
  const QString typed = event->text();
  const bool printable = !typed.isEmpty() && typed.at(0).isPrint() &&
                         !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  if (printable) {
    for (QChar c : typed) {
      if (!MayHold(c)) {
        QApplication::beep();
        event->accept();
        return;
      }
    }
  }
  QAbstractSpinBox::keyPressEvent(event);
}

}  // namespace console
