#include "console/edit_line.h"

#include <limits>
#include <utility>

namespace console {

EditLine::EditLine(QWidget* parent) : QLineEdit(parent) {
  // Typing and pasting are not cut either; only a text set by the program
  // is shown in part.
  setMaxLength(std::numeric_limits<int>::max());
}

QString EditLine::Text() const { return hidden_.isEmpty() ? text() : text() + hidden_; }

void EditLine::SetText(QString text) {
  if (hidden_.isEmpty()) tool_tip_ = toolTip();
  if (text.size() <= kShownChars) {
    hidden_.clear();
    setText(text);
  } else {
    // In place: a row of a hundred megabytes is not copied again.
    setText(text.left(kShownChars));
    hidden_ = std::move(text);
    hidden_.remove(0, kShownChars);
  }
  ShowHiddenInToolTip();
}

void EditLine::ShowHiddenInToolTip() {
  if (hidden_.isEmpty()) {
    setToolTip(tool_tip_);
    return;
  }
  setToolTip(tool_tip_ + QStringLiteral(" (%1 more characters beyond the first %2 are kept as they are)")
                             .arg(hidden_.size())
                             .arg(kShownChars));
}

}  // namespace console
