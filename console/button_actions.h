#pragma once
// A button's accessible actions do what a click does, at once. Qt's own
// interface for a push button offers "Toggle" alone on a checkable one
// ("SendC"), and that flips the check mark without a click, so polling does
// not start; its "Press" clicks 100 ms later on a timer. A screen reader's
// user must reach every handler a mouse reaches.

class QAbstractButton;

namespace console {

// From now on, `button`'s accessible interface offers "Press" (and "Toggle"
// when it is checkable), each a click(); its name, description and states
// are as Qt's own button interface gives them. An interface Qt made for it
// before is let go of.
void MakeAccessibleActionsClick(QAbstractButton& button);

}  // namespace console
