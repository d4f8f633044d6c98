#pragma once
// A spin edit without limits, as the window's settings need it: the value is
// whatever 32-bit whole number the text holds, a text that is not one reads
// as 0 and stays as typed, and nothing corrects the text when the edit loses
// the focus. Typing accepts digits, "+", "-" and the decimal separator only;
// other printable keys are refused with a beep. The arrow keys and the spin
// buttons step the value by 1. The mouse wheel steps it only while the edit
// has the focus (a wheel turned to scroll the window must not change a port
// number on its way), and turning it never gives the edit the focus.

#include <QAbstractSpinBox>
#include <cstdint>

namespace console {

class SpinEdit : public QAbstractSpinBox {
  Q_OBJECT

 public:
  explicit SpinEdit(QWidget* parent = nullptr);

  [[nodiscard]] std::int32_t Value() const;
  void SetValue(std::int32_t value);
  // Sets the text as if typed, without the key filter (tests, programs).
  void SetText(const QString& text);

  void stepBy(int steps) override;

 protected:
  [[nodiscard]] QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  [[nodiscard]] StepEnabled stepEnabled() const override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  [[nodiscard]] bool MayHold(QChar c) const;
};

}  // namespace console
