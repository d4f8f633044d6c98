#include "console/values_model.h"

#include <QBrush>
#include <QColor>
#include <cstdio>

#include "core/hex_codec.h"
#include "decode/decoder.h"
#include "kline/frame_parser.h"

namespace console {
namespace {

// Top-level rows have internal id 0; a field of row r has r + 1.
constexpr quintptr kTop = 0;

QString Hex(const std::vector<std::uint8_t>& bytes) {
  QString text;
  for (std::uint8_t b : bytes) {
    if (!text.isEmpty()) text += u' ';
    text += QString::fromStdString(core::HexByte(b));
  }
  return text;
}

QString Seconds(std::int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
  return QString::fromLatin1(text);
}

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

ValuesModel::ValuesModel(QObject* parent) : QAbstractItemModel(parent) {}

const decode::Decoded& ValuesModel::DecodedOf(const Entry& e) const {
  if (!e.decoded) {
    const kline::FrameParse reply = kline::ParseFrame(e.frame);
    const kline::FrameParse request = kline::ParseFrame(e.request);
    if (reply.frame && request.frame)
      e.decoded = decode::DecodeReply(*reply.frame, *request.frame);
    else
      e.decoded = decode::Decode(e.frame);
  }
  return *e.decoded;
}

void ValuesModel::Take(const std::vector<values::ValueRecord>& records, const std::vector<std::uint8_t>& frame,
                       const std::vector<std::uint8_t>& request) {
  for (const values::ValueRecord& r : records) {
    const values::ValueKey key = values::KeyOf(r);
    const auto it = rows_.find(key);
    if (it == rows_.end()) {
      const int row = static_cast<int>(entries_.size());
      beginInsertRows(QModelIndex(), row, row);
      Entry e;
      e.key = key;
      e.latest = r;
      e.frame = frame;
      e.request = request;
      // The first value with a number is plotted at once, so the plot is
      // never empty to begin with.
      if (r.number && !first_number_checked_) {
        e.checked = true;
        first_number_checked_ = true;
      }
      entries_.push_back(std::move(e));
      rows_.emplace(key, row);
      endInsertRows();
      if (entries_.back().checked) emit CheckedChanged();
      continue;
    }
    const int row = it->second;
    Entry& e = entries_[static_cast<std::size_t>(row)];
    const int fields_before = e.decoded ? FieldCount(*e.decoded) : -1;
    e.latest = r;
    if (e.frame != frame || e.request != request) {
      e.frame = frame;
      e.request = request;
      e.decoded.reset();
      // A row whose fields were shown shows the new frame's.
      if (fields_before >= 0) {
        const QModelIndex parent = index(row, 0);
        if (fields_before > 0) {
          beginRemoveRows(parent, 0, fields_before - 1);
          endRemoveRows();
        }
        e.decoded.reset();
        const int fields_now = FieldCount(DecodedOf(e));
        if (fields_now > 0) {
          beginInsertRows(parent, 0, fields_now - 1);
          endInsertRows();
        }
      }
    }
    emit dataChanged(index(row, 0), index(row, kColumns - 1));
  }
}

void ValuesModel::SetNow(std::int64_t since_open_us) {
  now_us_ = since_open_us;
  if (!entries_.empty()) emit dataChanged(index(0, kAge), index(static_cast<int>(entries_.size()) - 1, kAge));
}

void ValuesModel::Clear() {
  beginResetModel();
  entries_.clear();
  rows_.clear();
  first_number_checked_ = false;
  endResetModel();
  emit CheckedChanged();
}

std::vector<values::ValueKey> ValuesModel::Checked() const {
  std::vector<values::ValueKey> keys;
  for (const Entry& e : entries_) {
    if (e.checked) keys.push_back(e.key);
  }
  return keys;
}

void ValuesModel::SetChecked(int row, bool checked) {
  if (row < 0 || row >= static_cast<int>(entries_.size())) return;
  Entry& e = entries_[static_cast<std::size_t>(row)];
  if (!e.latest.number || e.checked == checked) return;
  e.checked = checked;
  emit dataChanged(index(row, kName), index(row, kName), {Qt::CheckStateRole});
  emit CheckedChanged();
}

int ValuesModel::RowOf(const values::ValueKey& key) const {
  const auto it = rows_.find(key);
  return it == rows_.end() ? -1 : it->second;
}

ValuesModel::Highlight ValuesModel::HighlightOf(const QModelIndex& index) const {
  Highlight h;
  if (!index.isValid()) return h;
  const bool field = index.internalId() != kTop;
  const int row = field ? static_cast<int>(index.internalId() - 1) : index.row();
  if (row < 0 || row >= static_cast<int>(entries_.size())) return h;
  const Entry& e = entries_[static_cast<std::size_t>(row)];
  h.bytes = e.frame;
  const decode::Decoded& d = DecodedOf(e);
  if (field) {
    if (index.row() < FieldCount(d)) h.range = d.fields[static_cast<std::size_t>(index.row())].bytes;
    return h;
  }
  // The value's own bytes: the decoded value, code or item of that name.
  for (const decode::Value& v : d.values) {
    if (v.name == e.latest.name) {
      h.range = v.bytes;
      return h;
    }
  }
  for (const decode::TroubleCode& c : d.codes) {
    if (c.code == e.latest.text) {
      h.range = c.bytes;
      return h;
    }
  }
  for (const decode::IdentityItem& item : d.identity) {
    if (item.name == e.latest.name) {
      h.range = item.bytes;
      return h;
    }
  }
  return h;
}

QModelIndex ValuesModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kColumns) return {};
  if (!parent.isValid()) {
    if (row >= static_cast<int>(entries_.size())) return {};
    return createIndex(row, column, kTop);
  }
  if (parent.internalId() != kTop || parent.row() >= static_cast<int>(entries_.size())) return {};
  return createIndex(row, column, static_cast<quintptr>(parent.row()) + 1);
}

QModelIndex ValuesModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == kTop) return {};
  return createIndex(static_cast<int>(child.internalId() - 1), 0, kTop);
}

int ValuesModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(entries_.size());
  if (parent.internalId() != kTop || parent.column() != 0) return 0;
  if (parent.row() >= static_cast<int>(entries_.size())) return 0;
  return FieldCount(DecodedOf(entries_[static_cast<std::size_t>(parent.row())]));
}

int ValuesModel::columnCount(const QModelIndex& /*parent*/) const { return kColumns; }

QVariant ValuesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  switch (section) {
    case kRow: return QStringLiteral("Row");
    case kName: return QStringLiteral("Name");
    case kValue: return QStringLiteral("Value");
    case kUnit: return QStringLiteral("Unit");
    case kRaw: return QStringLiteral("Raw bytes");
    case kTime: return QStringLiteral("Reply at");
    case kAge: return QStringLiteral("Age");
    default: return {};
  }
}

Qt::ItemFlags ValuesModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.internalId() == kTop && index.column() == kName &&
      entries_[static_cast<std::size_t>(index.row())].latest.number) {
    f |= Qt::ItemIsUserCheckable;
  }
  return f;
}

bool ValuesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.internalId() != kTop || index.column() != kName) {
    return false;
  }
  SetChecked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

QVariant ValuesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (index.internalId() != kTop) {
    // A field of the frame.
    const int row = static_cast<int>(index.internalId() - 1);
    if (row >= static_cast<int>(entries_.size())) return {};
    const Entry& e = entries_[static_cast<std::size_t>(row)];
    const decode::Decoded& d = DecodedOf(e);
    if (index.row() >= FieldCount(d)) return {};
    const decode::Field& f = d.fields[static_cast<std::size_t>(index.row())];
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
      case kName: return QString::fromUtf8(f.name.data(), static_cast<qsizetype>(f.name.size()));
      case kValue: return Utf8(f.value);
      case kRaw: {
        const std::size_t end = std::min(e.frame.size(), f.bytes.offset + f.bytes.size);
        return Hex(
            std::vector<std::uint8_t>(e.frame.begin() + static_cast<std::ptrdiff_t>(std::min(f.bytes.offset, end)),
                                      e.frame.begin() + static_cast<std::ptrdiff_t>(end)));
      }
      default: return {};
    }
  }
  if (index.row() >= static_cast<int>(entries_.size())) return {};
  const Entry& e = entries_[static_cast<std::size_t>(index.row())];
  const values::ValueRecord& r = e.latest;
  if (role == Qt::CheckStateRole && index.column() == kName && r.number) {
    return e.checked ? Qt::Checked : Qt::Unchecked;
  }
  if (role == Qt::ForegroundRole && r.text.empty()) return QBrush(QColor(0x80, 0x80, 0x80));
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (index.column()) {
    case kRow: return r.row >= 0 ? QVariant(r.row) : QVariant(QStringLiteral("-"));
    case kName: return Utf8(r.name);
    case kValue: {
      if (!r.text.empty()) return Utf8(r.text);
      return r.note.empty() ? QString() : QStringLiteral("(%1)").arg(Utf8(r.note));
    }
    case kUnit: return Utf8(r.unit);
    case kRaw: return Hex(r.raw);
    case kTime: return Seconds(r.since_open_us);
    case kAge: return Seconds(std::max<std::int64_t>(0, now_us_ - r.since_open_us));
    default: return {};
  }
}

}  // namespace console
