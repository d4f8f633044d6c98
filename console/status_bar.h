#pragma once
// The status bar along the window's bottom edge: one panel whose text may
// use the whole bar. A message (what just happened: a line error, a
// wake-up's verdict) stays for its time to live, then the standing text
// shows again: what the port is doing (open on what, polling or not, the
// ECU asleep). Without a waker (SetWaker) a message stays until the next.

#include <QLabel>
#include <QStatusBar>
#include <chrono>
#include <functional>
#include <memory>

#include "core/deadline_waker.h"

namespace console {

class StatusBar : public QStatusBar {
  Q_OBJECT

 public:
  // How long a message stays unless it says otherwise.
  static constexpr std::chrono::seconds kMessageLife{10};

  explicit StatusBar(QWidget* parent = nullptr);

  [[nodiscard]] QString PanelText() const { return panel_->text(); }
  // A message for kMessageLife.
  void SetPanelText(const QString& text) { ShowMessage(text, kMessageLife); }
  void ShowMessage(const QString& text, std::chrono::milliseconds life);
  // The standing text shows at once.
  void ClearMessage();
  [[nodiscard]] bool MessageShown() const { return message_shown_; }
  // What shows while no message does.
  void SetStanding(const QString& text);
  [[nodiscard]] QString Standing() const { return standing_; }
  // The timer of the messages' lives (the window's deadline waker).
  void SetWaker(std::unique_ptr<core::DeadlineWaker> waker);
  // Runs when a message's life has ended, before the standing text shows:
  // the owner may bring it up to date.
  std::function<void()> OnMessageEnded;

 private:
  void Show(const QString& text);

  QLabel* panel_;
  QString standing_;
  bool message_shown_ = false;
  std::unique_ptr<core::DeadlineWaker> waker_;
};

}  // namespace console
