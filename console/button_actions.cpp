#include "console/button_actions.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPushButton>

namespace console {
namespace {

constexpr const char* kClickingActions = "klineClickingActions";

class ClickingButton final : public QAccessibleWidget {
 public:
  explicit ClickingButton(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

  [[nodiscard]] QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
      return QString(button()->text()).remove(QLatin1Char('&'));
    }
    return QAccessibleWidget::text(t);
  }

  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = button()->isCheckable();
    s.checked = button()->isChecked();
    s.pressed = button()->isDown();
    if (const auto* push = qobject_cast<const QPushButton*>(button())) s.defaultButton = push->isDefault();
    return s;
  }

  [[nodiscard]] QStringList actionNames() const override {
    QStringList names;
    if (widget()->isEnabled()) {
      names << pressAction();
      if (button()->isCheckable()) names << toggleAction();
    }
    return names + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& name) override {
    if (!widget()->isEnabled()) return;
    if (name == pressAction() || name == toggleAction()) {
      button()->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

 private:
  [[nodiscard]] QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* ClickingButtons(const QString& class_name, QObject* object) {
  auto* button = qobject_cast<QAbstractButton*>(object);
  // Asked once per class up the button's hierarchy: answer for its own.
  if (button == nullptr || class_name != QLatin1String(object->metaObject()->className()) ||
      !button->property(kClickingActions).toBool()) {
    return nullptr;
  }
  return new ClickingButton(button);
}

}  // namespace

void MakeAccessibleActionsClick(QAbstractButton& button) {
  static const bool installed = [] {
    QAccessible::installFactory(ClickingButtons);
    return true;
  }();
  (void)installed;
  button.setProperty(kClickingActions, true);
  // Qt makes a widget's interface as soon as anything about it is announced
  // (its accessible name, when it is set) and keeps it: let go of that one,
  // so that the next query makes ours.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&button);
      made != nullptr && dynamic_cast<ClickingButton*>(made) == nullptr) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

}  // namespace console
