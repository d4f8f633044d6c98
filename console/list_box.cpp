#include "console/list_box.h"

#include <QHelpEvent>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QToolTip>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <utility>

#include "console/virtual_keys.h"

namespace console {
namespace {

// Draws a row on one line at a fixed height. The text handed to the style is
// only as long as the row's width could show (a character is at least a
// pixel wide), with an ellipsis when the row goes on, so a megabyte-long row
// costs no more to draw than a short one.
class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}

  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& /*option*/, const QModelIndex& /*index*/) const override {
    // Not measured from the text: the rows are as wide as the list.
    return {1, height_};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* rows = qobject_cast<const ListRows*>(index.model());
    if (rows == nullptr) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem opt = option;
    opt.index = index;
    opt.features |= QStyleOptionViewItem::HasDisplay;
    opt.textElideMode = Qt::ElideRight;
    bool more = false;
    opt.text = rows->RowStart(index.row(), std::max(1, option.rect.width()) + 1, &more);
    if (more) opt.text += QChar(0x2026);
    // A row with a note (ListRows::SetRowCheck): its colour and italics.
    if (const QVariant colour = index.data(Qt::ForegroundRole); colour.canConvert<QBrush>()) {
      opt.palette.setBrush(QPalette::Text, colour.value<QBrush>());
      opt.font.setItalic(true);
    }
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  }

 private:
  int height_;
};

}  // namespace

ListBox::ListBox(QWidget* parent) : QListView(parent), rows_(new ListRows(this)) {
  setModel(rows_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  setTextElideMode(Qt::ElideRight);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setItemDelegate(new RowDelegate(kRowHeight, this));
}

int ListBox::ItemIndex() const {
  const QModelIndexList selected = selectionModel()->selectedRows();
  return selected.isEmpty() ? -1 : selected.front().row();
}

void ListBox::SetItemIndex(int index) {
  if (index < 0 || index >= Count()) {
    clearSelection();
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    return;
  }
  selectionModel()->setCurrentIndex(rows_->index(index), QItemSelectionModel::ClearAndSelect);
}

QString ListBox::Row(int index) const { return rows_->Row(index); }

QString ListBox::RowStart(int index, qsizetype max_chars) const {
  bool more = false;
  return rows_->RowStart(index, max_chars, &more);
}

void ListBox::SetRow(int index, const QString& text) { rows_->SetRow(index, text); }

void ListBox::AppendRow(const QString& text) { rows_->AppendRow(text); }

void ListBox::DeleteRow(int index) {
  if (index < 0 || index >= Count()) return;
  const int selected = ItemIndex();
  const bool was_selected = index == selected;
  rows_->DeleteRow(index);
  // The view moves its current row onto a neighbour; keep the selection the
  // program had: none when the selected row went, else the same row.
  if (was_selected || selected < 0) {
    SetItemIndex(-1);
  } else {
    SetItemIndex(selected > index ? selected - 1 : selected);
  }
}

template <class Change>
void ListBox::ReplaceRows(Change&& change) {
  setUpdatesEnabled(false);
  change();
  SetItemIndex(-1);
  setUpdatesEnabled(true);
}

void ListBox::SetRows(const QStringList& rows) {
  ReplaceRows([&] { rows_->SetRows(rows); });
}

void ListBox::SetLoadedRows(std::string text, std::vector<std::uint32_t> row_starts) {
  ReplaceRows([&] { rows_->SetLoadedRows(std::move(text), std::move(row_starts)); });
}

void ListBox::CopyRowsOf(const ListBox& other) {
  ReplaceRows([&] { rows_->CopyRowsOf(*other.rows_); });
}

QStringList ListBox::Rows() const { return rows_->Rows(); }

QRect ListBox::RowRect(int index) const { return visualRect(rows_->index(index)); }

template <class Input>
void ListBox::Operated(Input&& input) {
  const int before = ItemIndex();
  input();
  const int after = ItemIndex();
  if (after != before && after >= 0 && OnClick) OnClick();
}

void ListBox::mousePressEvent(QMouseEvent* event) {
  Operated([&] { QListView::mousePressEvent(event); });
}

void ListBox::mouseMoveEvent(QMouseEvent* event) {
  Operated([&] { QListView::mouseMoveEvent(event); });
}

void ListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  Operated([&] { QListView::mouseDoubleClickEvent(event); });
  if (event->button() == Qt::LeftButton && OnDblClick) OnDblClick();
}

void ListBox::keyPressEvent(QKeyEvent* event) {
  Operated([&] { QListView::keyPressEvent(event); });
}

QItemSelectionModel::SelectionFlags ListBox::selectionCommand(const QModelIndex& index,
                                                              const QEvent* /*event*/) const {
  if (!index.isValid()) return QItemSelectionModel::NoUpdate;
  return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}

void ListBox::keyReleaseEvent(QKeyEvent* event) {
  QListView::keyReleaseEvent(event);
  if (event->isAutoRepeat() || !OnKeyUp) return;
  std::uint16_t key = VirtualKeyOf(event->key());
  OnKeyUp(key, event->modifiers());
}

QString ListBox::ToolTipAt(const QPoint& viewport_pos) const {
  if (!RowToolTip) return {};
  const QModelIndex index = indexAt(viewport_pos);
  return index.isValid() ? RowToolTip(index.row()) : QString();
}

bool ListBox::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip && RowToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = ToolTipAt(help->pos());
    // No decode there: the control's own tooltip, as before.
    if (!tip.isEmpty()) {
      QToolTip::showText(help->globalPos(), tip, viewport());
      return true;
    }
  }
  return QListView::viewportEvent(event);
}

QMenu* ListBox::ContextMenu() {
  if (!BuildContextMenu) return nullptr;
  auto* menu = new QMenu(this);
  BuildContextMenu(*menu);
  return menu;
}

void ListBox::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = ContextMenu();
  if (menu == nullptr) {
    QListView::contextMenuEvent(event);
    return;
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace console
