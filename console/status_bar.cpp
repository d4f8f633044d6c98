#include "console/status_bar.h"

namespace console {

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent), panel_(new QLabel(this)) {
  panel_->setObjectName(QStringLiteral("StatusPanel0"));
  panel_->setTextFormat(Qt::PlainText);
  panel_->setMinimumWidth(50);
  addWidget(panel_, 1);
}

void StatusBar::SetPanelText(const QString& text) {
  panel_->setText(text);
  // Shown at once, even when the caller goes on to block the window thread.
  panel_->repaint();
}

}  // namespace console
