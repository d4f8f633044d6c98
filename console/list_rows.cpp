#include "console/list_rows.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include <algorithm>
#include <utility>

#include "console/command_file.h"

namespace console {
namespace {

QString Latin1(std::string_view bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

ListRows::ListRows(QObject* parent) : QAbstractListModel(parent) {}

int ListRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

QVariant ListRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count()) return {};
  switch (role) {
    case Qt::ForegroundRole:
    case Qt::FontRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole: {
      if (!check_) return {};
      const QString note = RowNote(index.row());
      if (note.isEmpty()) return {};
      if (role == Qt::ForegroundRole) return QBrush(QColor(0xB0, 0x00, 0x00));
      if (role == Qt::FontRole) {
        QFont font;
        font.setItalic(true);
        return font;
      }
      return note;
    }
    default: break;
  }
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  bool more = false;
  QString text = RowStart(index.row(), kDisplayChars, &more);
  if (more) text += QChar(0x2026);  // the ellipsis
  return text;
}

std::string_view ListRows::LoadedRow(std::uint32_t entry) const {
  return text_ == nullptr ? std::string_view() : CommandRowAt(*text_, entry);
}

QString ListRows::Row(int index) const {
  if (index < 0 || index >= Count()) return {};
  const std::uint32_t entry = entries_[static_cast<std::size_t>(index)];
  if (entry & kOwnText) return own_[entry & ~kOwnText];
  return Latin1(LoadedRow(entry));
}

QString ListRows::RowStart(int index, qsizetype max_chars, bool* more) const {
  *more = false;
  if (index < 0 || index >= Count()) return {};
  const std::uint32_t entry = entries_[static_cast<std::size_t>(index)];
  if (entry & kOwnText) {
    const QString& own = own_[entry & ~kOwnText];
    *more = own.size() > max_chars;
    return *more ? own.left(max_chars) : own;
  }
  const std::string_view row = LoadedRow(entry);
  *more = static_cast<qsizetype>(row.size()) > max_chars;
  return Latin1(*more ? row.substr(0, static_cast<std::size_t>(max_chars)) : row);
}

void ListRows::SetRow(int index, const QString& text) {
  if (index < 0 || index >= Count()) return;
  std::uint32_t& entry = entries_[static_cast<std::size_t>(index)];
  if (entry & kOwnText) {
    own_[entry & ~kOwnText] = text;
  } else {
    entry = kOwnText | static_cast<std::uint32_t>(own_.size());
    own_.push_back(text);
  }
  const QModelIndex changed = this->index(index);
  // A checked row's mark and note may change with its text.
  if (check_) {
    emit dataChanged(changed, changed);
  } else {
    emit dataChanged(changed, changed, {Qt::DisplayRole});
  }
}

void ListRows::AppendRow(const QString& text) {
  beginInsertRows(QModelIndex(), Count(), Count());
  entries_.push_back(kOwnText | static_cast<std::uint32_t>(own_.size()));
  own_.push_back(text);
  endInsertRows();
}

void ListRows::DeleteRow(int index) {
  if (index < 0 || index >= Count()) return;
  beginRemoveRows(QModelIndex(), index, index);
  entries_.erase(entries_.begin() + index);
  endRemoveRows();
}

void ListRows::SetRows(const QStringList& rows) {
  std::vector<std::uint32_t> entries(static_cast<std::size_t>(rows.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = kOwnText | static_cast<std::uint32_t>(i);
  Reset(nullptr, std::move(entries), std::vector<QString>(rows.begin(), rows.end()));
}

void ListRows::SetLoadedRows(std::string text, std::vector<std::uint32_t> row_starts) {
  Reset(std::make_shared<const std::string>(std::move(text)), std::move(row_starts), {});
}

void ListRows::CopyRowsOf(const ListRows& other) {
  if (&other == this) return;
  Reset(other.text_, other.entries_, other.own_);
}

QStringList ListRows::Rows() const {
  QStringList rows;
  rows.reserve(Count());
  for (int i = 0; i < Count(); ++i) rows.push_back(Row(i));
  return rows;
}

void ListRows::Reset(std::shared_ptr<const std::string> text, std::vector<std::uint32_t> entries,
                     std::vector<QString> own) {
  beginResetModel();
  text_ = std::move(text);
  entries_ = std::move(entries);
  own_ = std::move(own);
  endResetModel();
}

void ListRows::SetRowCheck(RowCheck check) {
  check_ = std::move(check);
  if (Count() > 0) emit dataChanged(index(0), index(Count() - 1));
}

QString ListRows::RowNote(int index) const {
  if (!check_ || index < 0 || index >= Count()) return {};
  bool more = false;
  const QString start = RowStart(index, kCheckedChars, &more);
  return check_(start, more);
}

}  // namespace console
