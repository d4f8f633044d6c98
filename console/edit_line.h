#pragma once
// The editor line for one request (Edit1). It holds a text of any length,
// but lays out and edits only its first kShownChars characters: a line edit
// lays out its whole text on every change and repaint, which for a row of a
// megabyte takes a large part of a second and tens of megabytes each time.
// The characters beyond stay as they are and follow the shown ones in
// Text(), so a long row survives selection and ">>" whole, and an edit of
// its start keeps its end; the tooltip says so while there are any.

#include <QLineEdit>
#include <QString>

namespace console {

class EditLine : public QLineEdit {
  Q_OBJECT

 public:
  // As much as a line edit shows by default.
  static constexpr qsizetype kShownChars = 32767;

  explicit EditLine(QWidget* parent = nullptr);

  // The whole text: what the line shows, then the characters kept beyond it.
  [[nodiscard]] QString Text() const;
  void SetText(QString text);
  // How many characters are kept beyond the shown ones.
  [[nodiscard]] qsizetype HiddenChars() const { return hidden_.size(); }

 private:
  void ShowHiddenInToolTip();

  QString hidden_;
  QString tool_tip_;  // as set before any text was kept beyond
};

}  // namespace console
