#include "console/log_memo.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QMenu>
#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QResizeEvent>
#include <QScrollBar>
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
    // Our own appends and trims touch only the last or the first block: lay
    // that one out and the document's line count stays exact. Any other
    // change may leave blocks that were never laid out.
    if (appending_) {
      (void)RowsOf(document()->lastBlock());
    } else if (trimming_) {
      (void)RowsOf(document()->firstBlock());
    } else {
      layouts_known_ = false;
    }
    if (OnChange) OnChange();
  });
}

void LogMemo::AppendLine(const QString& line) {
  // A line of several lines adds several blocks.
  const bool one_block = !line.contains(u'\n') && !line.contains(u'\r');
  appending_ = one_block;
  QTextDocument* doc = document();
  if (doc->blockCount() > 1 && doc->lastBlock().length() <= 1) {
    // The log ends in a line break (typed or pasted): the line takes the
    // empty last row's place instead of leaving it as a row of its own.
    QScrollBar* bar = verticalScrollBar();
    const bool at_bottom = bar->value() >= bar->maximum();
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    end.insertText(line);
    if (at_bottom) bar->setValue(bar->maximum());
  } else {
    appendPlainText(line);
  }
  appending_ = false;
  if (!one_block) layouts_known_ = false;
}

void LogMemo::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  layouts_known_ = false;  // the rows wrap at the new width
}

void LogMemo::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange) layouts_known_ = false;
}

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

void LogMemo::LayOutEveryBlock() const {
  for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
    (void)RowsOf(block);
  }
  layouts_known_ = true;
}

int LogMemo::DisplayedRowCount() const {
  if (!layouts_known_) LayOutEveryBlock();
  const QTextDocument* doc = document();
  int rows = doc->lineCount();
  if (doc->lastBlock().length() <= 1) rows -= 1;  // an empty last row is not counted
  return std::max(rows, 0);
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

QMenu* LogMemo::ContextMenu() {
  QMenu* menu = createStandardContextMenu();
  if (ExtendContextMenu) {
    menu->addSeparator();
    ExtendContextMenu(*menu);
  }
  return menu;
}

QString LogMemo::ToolTipAt(const QPoint& viewport_pos) const {
  if (!LineToolTip) return {};
  const QTextBlock block = cursorForPosition(viewport_pos).block();
  if (!block.isValid()) return {};
  // Only a point on the line's text: below the last line there is none.
  const QRectF box = blockBoundingGeometry(block).translated(contentOffset());
  if (!box.contains(viewport_pos)) return {};
  return LineToolTip(block.text());
}

QPoint LogMemo::PointOfLine(int line) const {
  const QTextBlock block = document()->findBlockByNumber(line);
  if (!block.isValid()) return {-1, -1};
  return blockBoundingGeometry(block).translated(contentOffset()).center().toPoint();
}

bool LogMemo::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip && LineToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = ToolTipAt(help->pos());
    // No decode there: the control's own tooltip, as before.
    if (!tip.isEmpty()) {
      QToolTip::showText(help->globalPos(), tip, viewport());
      return true;
    }
  }
  return QPlainTextEdit::viewportEvent(event);
}

void LogMemo::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = ContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace console
