#pragma once
// The status bar along the window's bottom edge: one panel whose text may
// use the whole bar and stays until the program sets another.

#include <QLabel>
#include <QStatusBar>

namespace console {

class StatusBar : public QStatusBar {
  Q_OBJECT

 public:
  explicit StatusBar(QWidget* parent = nullptr);

  [[nodiscard]] QString PanelText() const { return panel_->text(); }
  void SetPanelText(const QString& text);

 private:
  QLabel* panel_;
};

}  // namespace console
