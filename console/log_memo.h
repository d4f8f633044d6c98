#pragma once
// The log: a multi-line, editable text with word wrap whose lines are
// counted as it shows them, one per displayed row (a long line wrapped at the
// log's width counts once per row; an empty last row after a final line break
// does not count).

#include <QPlainTextEdit>
#include <functional>

class QMenu;

namespace console {

class LogMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LogMemo(QWidget* parent = nullptr);

  // Adds `line` as a new last line (the first line of an empty log).
  void AppendLine(const QString& line);
  [[nodiscard]] QStringList Lines() const;

  // O(1) while every block's layout is known: the document keeps the sum of
  // its blocks' row counts. After a resize, a font change or an edit by the
  // operator, the next call lays out every block once.
  [[nodiscard]] int DisplayedRowCount() const;
  // Deletes displayed rows from the top until at most `limit` remain, in one
  // change. Removing the first row of a wrapped line leaves the rest of that
  // line wrapped as it was, so this ends where deleting one first row at a
  // time would. The deletion is a change too; called from OnChange while it
  // runs, this does nothing.
  void KeepLastRows(int limit);

  // Runs after every change of the text: appended lines, deleted rows,
  // typing, pasting, clearing.
  std::function<void()> OnChange;

  // The context menu: the standard editing entries, then those the window
  // adds through ExtendContextMenu. The caller owns the menu.
  [[nodiscard]] QMenu* ContextMenu();
  std::function<void(QMenu& menu)> ExtendContextMenu;

  // The tooltip of the line under the pointer, asked for only when the
  // tooltip is: the line's text in, the tip out (empty: none).
  std::function<QString(const QString& line)> LineToolTip;
  // The tip for a point of the viewport (what hovering there shows).
  [[nodiscard]] QString ToolTipAt(const QPoint& viewport_pos) const;
  // The middle of line `line` (from 0) in the viewport; (-1, -1) for none.
  [[nodiscard]] QPoint PointOfLine(int line) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  [[nodiscard]] int RowsOf(const QTextBlock& block) const;
  void LayOutEveryBlock() const;

  bool trimming_ = false;
  bool appending_ = false;
  // Every block has been laid out at the current width, so the document's
  // line count is the displayed row count.
  mutable bool layouts_known_ = false;
};

}  // namespace console
