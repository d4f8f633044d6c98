#include "console/log_memo.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace console {

LogMemo::LogMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A log that runs for hours would otherwise keep every appended and trimmed
  // line in its undo history.
  document()->setUndoRedoEnabled(false);
  QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (OnChange) OnChange();
  });
}

void LogMemo::AppendLine(const QString& line) { appendPlainText(line); }

QStringList LogMemo::Lines() const {
  QStringList lines = toPlainText().split(u'\n');
  if (lines.size() > 1 && lines.back().isEmpty()) lines.pop_back();
  if (lines.size() == 1 && lines.front().isEmpty()) lines.clear();
  return lines;
}

int LogMemo::RowsOf(const QTextBlock& block) const {
  const QTextLayout* layout = block.layout();
  if (layout == nullptr) return 1;
  // A block not laid out yet reports no lines: force its layout first.
  if (layout->lineCount() == 0) (void)document()->documentLayout()->blockBoundingRect(block);
  return std::max(1, layout->lineCount());
}

int LogMemo::DisplayedRowCount() const {
  const QTextDocument* doc = document();
  const QTextBlock last = doc->lastBlock();
  int rows = 0;
  for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
    if (block == last && block.length() <= 1) break;  // empty last row
    rows += RowsOf(block);
  }
  return rows;
}

void LogMemo::KeepLastRows(int limit) {
  if (trimming_) return;
  int excess = DisplayedRowCount() - limit;
  if (excess <= 0) return;
  QTextDocument* doc = document();
  int cut = 0;
  for (QTextBlock block = doc->firstBlock(); block.isValid() && excess > 0; block = block.next()) {
    const int rows = RowsOf(block);
    if (excess >= rows) {
      excess -= rows;
      cut = block.next().isValid() ? block.next().position() : block.position() + block.length() - 1;
    } else {
      const QTextLine line = block.layout()->lineAt(excess - 1);
      cut = block.position() + line.textStart() + line.textLength();
      excess = 0;
    }
  }
  QTextCursor cursor(doc);
  cursor.setPosition(0);
  cursor.setPosition(cut, QTextCursor::KeepAnchor);
  trimming_ = true;
  cursor.removeSelectedText();
  trimming_ = false;
}

}  // namespace console
