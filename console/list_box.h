#pragma once
// A single-selection, unsorted list of text rows whose events follow the
// operator alone: OnClick fires when the operator changes the selection with
// the mouse or the keyboard, never for a selection the program makes
// (SetItemIndex, deleting or replacing rows). A double-click on a row that is
// not yet selected selects it first (OnClick), then fires OnDblClick. OnKeyUp
// fires on the release of any key while the list has the focus (once per
// key, not for auto-repeat). The operator can move the selection but never
// take it away: a click below the last row or a Ctrl+click on the selected
// row leaves it as it is.
//
// The rows live in a ListRows model (console/list_rows.h), held once. Every
// row is kRowHeight pixels high and drawn on one line, cut with an ellipsis
// at the list's width; only the characters that can show are laid out.

#include <QListView>
#include <QMenu>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/list_rows.h"

namespace console {

class ListBox : public QListView {
  Q_OBJECT

 public:
  // Every row is this many pixels high.
  static constexpr int kRowHeight = 13;

  explicit ListBox(QWidget* parent = nullptr);

  [[nodiscard]] int Count() const { return rows_->Count(); }
  // The selected row, -1 when none is selected.
  [[nodiscard]] int ItemIndex() const;
  // Selects row `index` (none for -1 or a row that does not exist) without
  // firing OnClick.
  void SetItemIndex(int index);

  [[nodiscard]] QString Row(int index) const;
  // At most the first `max_chars` characters of row `index`: what a send
  // uses of a row, without converting all of a megabyte-long one.
  [[nodiscard]] QString RowStart(int index, qsizetype max_chars) const;
  // Replaces the text of an existing row; its place and the selection stay.
  void SetRow(int index, const QString& text);
  void AppendRow(const QString& text);
  // Deleting the selected row leaves no row selected.
  void DeleteRow(int index);
  // Replaces all rows; afterwards no row is selected.
  void SetRows(const QStringList& rows);
  // The rows of a loaded command file in place of all rows (see
  // ListRows::SetLoadedRows); afterwards no row is selected.
  void SetLoadedRows(std::string text, std::vector<std::uint32_t> row_starts);
  // The rows of `other`, sharing what it loaded; afterwards no row is selected.
  void CopyRowsOf(const ListBox& other);
  [[nodiscard]] QStringList Rows() const;
  [[nodiscard]] const ListRows& Model() const { return *rows_; }
  // See ListRows::SetRowCheck: rows with a note are marked, the note is
  // their tooltip.
  void SetRowCheck(ListRows::RowCheck check) { rows_->SetRowCheck(std::move(check)); }
  // Where row `index` is drawn, in viewport coordinates.
  [[nodiscard]] QRect RowRect(int index) const;

  // The context menu (the caller owns it): the entries that BuildContextMenu
  // adds; without it the list has none.
  [[nodiscard]] QMenu* ContextMenu();
  std::function<void(QMenu& menu)> BuildContextMenu;

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  // Key: the released key as a virtual-key code (console/virtual_keys.h).
  std::function<void(std::uint16_t& key, Qt::KeyboardModifiers shift)> OnKeyUp;
  // The tooltip of a row, asked for only when the tooltip is (empty: none).
  std::function<QString(int row)> RowToolTip;
  // The tip for a point of the viewport (what hovering there shows).
  [[nodiscard]] QString ToolTipAt(const QPoint& viewport_pos) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  [[nodiscard]] QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                                     const QEvent* event) const override;

 private:
  // Replaces all rows with the list not redrawn until done, no row selected.
  template <class Change>
  void ReplaceRows(Change&& change);

  ListRows* rows_;

  // Runs an operator's input and fires OnClick when it changed the selection
  // to a row.
  template <class Input>
  void Operated(Input&& input);
};

}  // namespace console
