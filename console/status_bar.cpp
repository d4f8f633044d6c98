#include "console/status_bar.h"

namespace console {

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent), panel_(new QLabel(this)) {
  panel_->setObjectName(QStringLiteral("StatusPanel0"));
  panel_->setTextFormat(Qt::PlainText);
  panel_->setMinimumWidth(50);
  addWidget(panel_, 1);
}

void StatusBar::ShowMessage(const QString& text, std::chrono::milliseconds life) {
  message_shown_ = true;
  Show(text);
  if (waker_) waker_->WakeAt(waker_->Now() + life);
}

void StatusBar::ClearMessage() {
  message_shown_ = false;
  if (waker_) waker_->Cancel();
  Show(standing_);
}

void StatusBar::SetStanding(const QString& text) {
  standing_ = text;
  if (!message_shown_) Show(standing_);
}

void StatusBar::SetWaker(std::unique_ptr<core::DeadlineWaker> waker) {
  waker_ = std::move(waker);
  if (!waker_) return;
  waker_->OnWake = [this] {
    if (OnMessageEnded) OnMessageEnded();
    ClearMessage();
  };
}

void StatusBar::Show(const QString& text) {
  if (panel_->text() == text) return;
  panel_->setText(text);
  // Shown at once, even when the caller goes on to block the window thread.
  panel_->repaint();
}

}  // namespace console
