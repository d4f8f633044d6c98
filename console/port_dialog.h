#pragma once
// "Port..." in the log's context menu: the serial devices the system has
// (console/port_choice.h), to choose the one the window's port number
// opens. PortDialog is the list; PortChooser ties it to the window: it
// keeps the port number's tooltip saying which device the number opens,
// opens the dialog and puts the choice in force (the mapping where numbers
// map, else the number itself) with a line in the status bar.

#include <QDialog>
#include <functional>
#include <optional>

#include "console/port_choice.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace console {

class SpinEdit;
class StatusBar;

class PortDialog : public QDialog {
  Q_OBJECT

 public:
  // For port `number` of `choice`, which must outlive the dialog.
  PortDialog(PortChoice& choice, int number, QWidget* parent);

  // The device of the row selected (OK takes it); nothing while none is.
  [[nodiscard]] std::optional<serial::FoundPort> Selected() const;
  // Lists the system's devices again (an adapter plugged in meanwhile).
  void Refresh();

  [[nodiscard]] QTreeWidget* List() const { return list_; }

 private:
  PortChoice& choice_;
  const int number_;
  std::vector<serial::FoundPort> ports_;
  QLabel* heading_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QPushButton* ok_ = nullptr;
};

class PortChooser : public QObject {
  Q_OBJECT

 public:
  // `port_open` tells whether the window's port is open now (a new mapping
  // takes effect at the next open). The controls and `choice` must outlive
  // the chooser.
  PortChooser(PortChoice& choice, SpinEdit& number, StatusBar& status, std::function<bool()> port_open,
              QWidget* window);

  // Opens the dialog for the number in the window (window-modal; returns at
  // once). Its result is put in force when the operator confirms.
  void Show();
  [[nodiscard]] PortDialog* Dialog() const { return dialog_; }

  // What the choice of `port` does, as the dialog's OK does it.
  void Apply(const serial::FoundPort& port);

 private:
  void ShowWhatTheNumberOpens();

  PortChoice& choice_;
  SpinEdit& number_;
  StatusBar& status_;
  std::function<bool()> port_open_;
  QWidget* window_;
  PortDialog* dialog_ = nullptr;  // while it is open
};

}  // namespace console
