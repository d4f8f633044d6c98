#pragma once
// The rows of a list, held once. Rows loaded from a command file stay in the
// file's text, which every list showing them shares (the request list and,
// after "Load", the reply list); only rows that the program or the operator
// set have a text of their own. A row costs four bytes beside its text, so a
// file of a hundred megabytes fits in little more than its own size.
//
// Item views see a row's display text: its first kDisplayChars characters,
// then an ellipsis when it goes on. Nothing that draws, measures or searches
// the list ever builds the whole of a megabyte-long row; Row() does, for the
// program.

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace console {

class ListRows : public QAbstractListModel {
  Q_OBJECT

 public:
  // More characters than any screen shows in one row.
  static constexpr qsizetype kDisplayChars = 4096;

  explicit ListRows(QObject* parent = nullptr);

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

  [[nodiscard]] int Count() const { return static_cast<int>(entries_.size()); }
  // The whole row as characters (Latin-1 for loaded bytes); empty for a row
  // that does not exist.
  [[nodiscard]] QString Row(int index) const;
  // At most `max_chars` characters from the start of the row; `more` tells
  // whether the row goes on beyond them.
  [[nodiscard]] QString RowStart(int index, qsizetype max_chars, bool* more) const;

  void SetRow(int index, const QString& text);
  void AppendRow(const QString& text);
  void DeleteRow(int index);
  void SetRows(const QStringList& rows);
  // The rows of a loaded command file (console/command_file.h), in place of
  // all rows: `text` and `row_starts` as ReadCommandText gives them.
  void SetLoadedRows(std::string text, std::vector<std::uint32_t> row_starts);
  // The same rows as `other`, sharing its loaded text.
  void CopyRowsOf(const ListRows& other);
  [[nodiscard]] QStringList Rows() const;

  // A note on a row that is not what it should be (the request list's rows
  // that do not convert whole), from the row's first kCheckedChars
  // characters and whether it goes on: empty for a good row. A row with a
  // note is drawn in a colour of its own and in italics, its text as it is,
  // and the note is its tooltip and accessible description.
  static constexpr qsizetype kCheckedChars = 256;
  using RowCheck = std::function<QString(const QString& row_start, bool more)>;
  void SetRowCheck(RowCheck check);
  [[nodiscard]] QString RowNote(int index) const;

 private:
  // An entry is an offset into the loaded text, or, with kOwnText set, an
  // index into own_.
  static constexpr std::uint32_t kOwnText = 0x80000000U;

  [[nodiscard]] std::string_view LoadedRow(std::uint32_t entry) const;
  void Reset(std::shared_ptr<const std::string> text, std::vector<std::uint32_t> entries,
             std::vector<QString> own);

  std::shared_ptr<const std::string> text_;
  std::vector<std::uint32_t> entries_;
  // Texts of rows set one by one. A deleted row's text stays until the
  // next reset: deleting is an operator's key press, never a flood.
  std::vector<QString> own_;
  RowCheck check_;
};

}  // namespace console
