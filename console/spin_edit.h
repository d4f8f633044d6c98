#pragma once
// A spin edit without limits, as the window's settings need it: the value is
// whatever 32-bit whole number the text holds, a text that is not one reads
// as 0 and stays as typed, and nothing corrects the text when the edit loses
// the focus. Typing accepts digits, "+", "-" and the decimal separator only;
// other printable keys are refused with a beep. The arrow keys and the spin
// buttons step the value by 1. The mouse wheel steps it only while the edit
// has the focus (a wheel turned to scroll the window must not change a port
// number on its way), and turning it never gives the edit the focus.
//
// For assistive tools the edit is a value with the 32-bit range and a step of
// 1: Qt's accessible spin box reads and sets the properties below, and every
// change of the text is announced as a change of the value.

#include <QAbstractSpinBox>
#include <cstdint>
#include <limits>

namespace console {

class SpinEdit : public QAbstractSpinBox {
  Q_OBJECT
  Q_PROPERTY(int value READ Value WRITE SetValue NOTIFY valueChanged USER true)
  Q_PROPERTY(int minimum READ Minimum CONSTANT)
  Q_PROPERTY(int maximum READ Maximum CONSTANT)
  Q_PROPERTY(int stepSize READ StepSize CONSTANT)

 public:
  explicit SpinEdit(QWidget* parent = nullptr);

  [[nodiscard]] std::int32_t Value() const;
  void SetValue(std::int32_t value);
  [[nodiscard]] static constexpr std::int32_t Minimum() { return std::numeric_limits<std::int32_t>::min(); }
  [[nodiscard]] static constexpr std::int32_t Maximum() { return std::numeric_limits<std::int32_t>::max(); }
  [[nodiscard]] static constexpr std::int32_t StepSize() { return 1; }
  // Sets the text as if typed, without the key filter (tests, programs).
  void SetText(const QString& text);

  void stepBy(int steps) override;

 signals:
  // The text changed (typed, stepped, set): the value it reads as.
  void valueChanged(int value);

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
