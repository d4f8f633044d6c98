#include "console/port_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/spin_edit.h"
#include "console/status_bar.h"

namespace console {
namespace {

QString Text(const std::string& bytes) { return QString::fromStdString(bytes); }

QString ComName(int number) { return QStringLiteral("COM%1").arg(number); }

// "COM2 opens /dev/ttyUSB0", "COM0 opens nothing".
QString Opens(const PortChoice& choice, int number) {
  const std::string device = choice.DeviceOf(number);
  return ComName(number) + QStringLiteral(" opens ") + (device.empty() ? QStringLiteral("nothing") : Text(device));
}

}  // namespace

PortDialog::PortDialog(PortChoice& choice, int number, QWidget* parent)
    : QDialog(parent), choice_(choice), number_(number) {
  setObjectName(QStringLiteral("PortDialog"));
  setWindowTitle(QStringLiteral("Port"));
  resize(640, 280);
  auto* layout = new QVBoxLayout(this);
  heading_ = new QLabel(this);
  heading_->setWordWrap(true);
  layout->addWidget(heading_);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("PortList"));
  list_->setAccessibleName(QStringLiteral("Serial devices"));
  list_->setColumnCount(2);
  list_->setHeaderLabels({QStringLiteral("Device"), QStringLiteral("What it is")});
  list_->setRootIsDecorated(false);
  list_->setAllColumnsShowFocus(true);
  list_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  QPushButton* again = buttons->addButton(QStringLiteral("Look again"), QDialogButtonBox::ResetRole);
  again->setObjectName(QStringLiteral("PortListRefresh"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(again, &QPushButton::clicked, this, &PortDialog::Refresh);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { ok_->setEnabled(Selected().has_value()); });
  connect(list_, &QTreeWidget::itemActivated, this, [this] {
    if (Selected()) accept();
  });
  Refresh();
}

void PortDialog::Refresh() {
  ports_ = choice_.Ports();
  const std::string now = choice_.DeviceOf(number_);
  list_->clear();
  for (const serial::FoundPort& port : ports_) {
    QString device = Text(port.path);
    if (port.device != port.path) device += QStringLiteral(" (") + Text(port.device) + QStringLiteral(")");
    auto* row = new QTreeWidgetItem(list_, {device, Text(port.description)});
    if (!now.empty() && (now == port.path || now == port.device)) list_->setCurrentItem(row);
  }
  QString heading = Opens(choice_, number_) + QStringLiteral(". ");
  if (ports_.empty()) {
    heading += QStringLiteral("No serial device was found: plug the adapter in and look again.");
  } else if (choice_.Maps()) {
    heading += QStringLiteral(
        "Choose the device it opens (kept for the next start; --port on the command line "
        "wins):");
  } else {
    heading += QStringLiteral("Choose the port: the port number becomes its number.");
  }
  heading_->setText(heading);
  ok_->setEnabled(Selected().has_value());
}

std::optional<serial::FoundPort> PortDialog::Selected() const {
  const QTreeWidgetItem* row = list_->currentItem();
  if (row == nullptr || !row->isSelected()) return std::nullopt;
  const int index = list_->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(row));
  if (index < 0 || static_cast<std::size_t>(index) >= ports_.size()) return std::nullopt;
  return ports_[static_cast<std::size_t>(index)];
}

PortChooser::PortChooser(PortChoice& choice, SpinEdit& number, StatusBar& status, std::function<bool()> port_open,
                         QWidget* window)
    : QObject(window),
      choice_(choice),
      number_(number),
      status_(status),
      port_open_(std::move(port_open)),
      window_(window) {
  connect(&number_, &SpinEdit::valueChanged, this, [this] { ShowWhatTheNumberOpens(); });
  ShowWhatTheNumberOpens();
}

void PortChooser::ShowWhatTheNumberOpens() {
  const QString opens = Opens(choice_, number_.Value());
  number_.setToolTip(QStringLiteral("Port number: ") + opens);
  number_.setAccessibleDescription(opens);
}

void PortChooser::Show() {
  if (dialog_ != nullptr) {
    dialog_->raise();
    dialog_->activateWindow();
    return;
  }
  dialog_ = new PortDialog(choice_, number_.Value(), window_);
  dialog_->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog_, &QDialog::accepted, this, [this] {
    if (const auto chosen = dialog_->Selected()) Apply(*chosen);
  });
  connect(dialog_, &QObject::destroyed, this, [this] { dialog_ = nullptr; });
  dialog_->open();
}

void PortChooser::Apply(const serial::FoundPort& port) {
  if (!choice_.Maps()) {
    // The number is the device: choosing COM7 sets 7.
    number_.SetValue(port.com_number);
    status_.SetPanelText(ComName(port.com_number) + QStringLiteral(": ") + Text(port.description));
    return;
  }
  const int number = number_.Value();
  const core::Result<void> kept = choice_.Map(number, port.path);
  QString text = Opens(choice_, number);
  if (port_open_ && port_open_()) text += QStringLiteral(" from the next open (\"Close\" the port first)");
  if (!kept.ok()) text += QStringLiteral("; not kept for the next start: ") + Text(kept.error().message);
  status_.SetPanelText(text);
  ShowWhatTheNumberOpens();
}

}  // namespace console
