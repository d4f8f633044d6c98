#pragma once
// The Values window's table: one row per decoded value (the request row it
// answers, its name, value, unit, raw bytes, the time of the reply and its
// age), updated as replies come, each row expanding into the fields of the
// frame it came in. A row with a number has a check box: checked, it is
// plotted. Window thread only.

#include <QAbstractItemModel>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "decode/decoded.h"
#include "kline/frame.h"
#include "values/value_record.h"

namespace console {

class ValuesModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Column { kRow, kName, kValue, kUnit, kRaw, kTime, kAge, kColumns };

  explicit ValuesModel(QObject* parent = nullptr);

  // One frame's records, with the frame and the request it answers (empty:
  // none known): each record updates its row or adds one.
  void Take(const std::vector<values::ValueRecord>& records, const std::vector<std::uint8_t>& frame,
            const std::vector<std::uint8_t>& request);
  // The ages, against now (microseconds since the port opened).
  void SetNow(std::int64_t since_open_us);
  void Clear();

  // The rows checked for the plot, in table order.
  [[nodiscard]] std::vector<values::ValueKey> Checked() const;
  void SetChecked(int row, bool checked);
  [[nodiscard]] int RowOf(const values::ValueKey& key) const;
  [[nodiscard]] const values::ValueRecord& Latest(int row) const {
    return entries_[static_cast<std::size_t>(row)].latest;
  }
  [[nodiscard]] int Rows() const { return static_cast<int>(entries_.size()); }

  // The frame bytes an index lies in, and which of them it stands for: a
  // value's bytes for a row, a field's for a field.
  struct Highlight {
    std::vector<std::uint8_t> bytes;
    kline::ByteRange range;
  };
  [[nodiscard]] Highlight HighlightOf(const QModelIndex& index) const;

  [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 signals:
  // A check box changed: the plot's set of values.
  void CheckedChanged();

 private:
  struct Entry {
    values::ValueKey key;
    values::ValueRecord latest;
    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> request;
    // The frame's decode, made when the row is expanded or highlighted.
    mutable std::optional<decode::Decoded> decoded;
    bool checked = false;
  };
  [[nodiscard]] const decode::Decoded& DecodedOf(const Entry& e) const;
  [[nodiscard]] static int FieldCount(const decode::Decoded& d) { return static_cast<int>(d.fields.size()); }

  std::vector<Entry> entries_;
  std::map<values::ValueKey, int> rows_;
  std::int64_t now_us_ = 0;
  bool first_number_checked_ = false;
};

}  // namespace console
