#include "console/list_box.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include "console/virtual_keys.h"

namespace console {
namespace {

// Rows of one fixed height, whatever the style would give them.
class FixedRowHeight : public QStyledItemDelegate {
 public:
  FixedRowHeight(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

}  // namespace

ListBox::ListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSortingEnabled(false);
  setUniformItemSizes(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  setItemDelegate(new FixedRowHeight(kRowHeight, this));
}

int ListBox::ItemIndex() const {
  const QModelIndexList selected = selectionModel()->selectedRows();
  return selected.isEmpty() ? -1 : selected.front().row();
}

void ListBox::SetItemIndex(int index) {
  if (index < 0 || index >= count()) {
    clearSelection();
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    return;
  }
  setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

QString ListBox::Row(int index) const {
  const QListWidgetItem* it = item(index);
  return it == nullptr ? QString() : it->text();
}

void ListBox::SetRow(int index, const QString& text) {
  if (QListWidgetItem* it = item(index)) it->setText(text);
}

void ListBox::AppendRow(const QString& text) { addItem(text); }

void ListBox::DeleteRow(int index) {
  if (index < 0 || index >= count()) return;
  const bool was_selected = index == ItemIndex();
  const int selected = ItemIndex();
  delete takeItem(index);
  // The view moves its current row onto a neighbour; keep the selection the
  // program had: none when the selected row went, else the same row.
  if (was_selected || selected < 0) {
    SetItemIndex(-1);
  } else {
    SetItemIndex(selected > index ? selected - 1 : selected);
  }
}

void ListBox::SetRows(const QStringList& rows) {
  setUpdatesEnabled(false);
  clear();
  addItems(rows);
  SetItemIndex(-1);
  setUpdatesEnabled(true);
}

QStringList ListBox::Rows() const {
  QStringList rows;
  rows.reserve(count());
  for (int i = 0; i < count(); ++i) rows.push_back(item(i)->text());
  return rows;
}

template <class Input>
void ListBox::Operated(Input&& input) {
  const int before = ItemIndex();
  input();
  const int after = ItemIndex();
  if (after != before && after >= 0 && OnClick) OnClick();
}

void ListBox::mousePressEvent(QMouseEvent* event) {
  Operated([&] { QListWidget::mousePressEvent(event); });
}

void ListBox::mouseMoveEvent(QMouseEvent* event) {
  Operated([&] { QListWidget::mouseMoveEvent(event); });
}

void ListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  Operated([&] { QListWidget::mouseDoubleClickEvent(event); });
  if (event->button() == Qt::LeftButton && OnDblClick) OnDblClick();
}

void ListBox::keyPressEvent(QKeyEvent* event) {
  Operated([&] { QListWidget::keyPressEvent(event); });
}

QItemSelectionModel::SelectionFlags ListBox::selectionCommand(const QModelIndex& index,
                                                              const QEvent* /*event*/) const {
  if (!index.isValid()) return QItemSelectionModel::NoUpdate;
  return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}

void ListBox::keyReleaseEvent(QKeyEvent* event) {
  QListWidget::keyReleaseEvent(event);
  if (event->isAutoRepeat() || !OnKeyUp) return;
  std::uint16_t key = VirtualKeyOf(event->key());
  OnKeyUp(key, event->modifiers());
}

}  // namespace console

