#include "console/codes_window.h"

#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "console/button_actions.h"
#include "console/tform1.h"

namespace console {
namespace {

// How often a fast init's answer is looked for: it comes P2 after the start
// request, within 50 ms and the bytes' time.
constexpr auto kWakeLook = std::chrono::milliseconds(5);

QString Text(const std::string& s) { return QString::fromStdString(s); }

QPushButton* Button(const QString& caption, const QString& name, const QString& tip, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setToolTip(tip);
  button->setAutoDefault(false);
  MakeAccessibleActionsClick(*button);
  return button;
}

const char* BusyText(diag::JobKind kind) {
  switch (kind) {
    case diag::JobKind::kReadCodes: return "Reading the trouble codes...";
    case diag::JobKind::kClearCodes: return "Clearing the trouble codes...";
    case diag::JobKind::kIdentify: return "Reading the identification...";
  }
  return "";
}

}  // namespace

CodesWindow::CodesWindow(TForm1& form, diag::WakeupTracker& tracker, ConfirmBox& confirm, FileDialogRunner& files,
                         const core::DeadlineWakerFactory& wakers)
    : QWidget(&form, Qt::Window),
      form_(form),
      tracker_(tracker),
      confirm_(confirm),
      files_(files),
      transaction_(std::make_unique<diag::Transaction>(form.Session(), tracker, wakers)),
      run_(std::make_unique<diag::JobRun>(*transaction_, tracker)),
      wake_waiter_(wakers()) {
  setObjectName(QStringLiteral("CodesWindow"));
  setWindowTitle(QStringLiteral("Codes"));
  resize(640, 420);

  ReadButton = Button(QStringLiteral("Read codes"), QStringLiteral("ReadCodesButton"),
                      QStringLiteral("The warning lamp, the stored and the pending trouble codes"), this);
  ClearButton =
      Button(QStringLiteral("Clear codes"), QStringLiteral("ClearCodesButton"),
             QStringLiteral("Erase the trouble codes, freeze frames and readiness results (asks first)"), this);
  IdentifyButton = Button(QStringLiteral("Identify"), QStringLiteral("IdentifyButton"),
                          QStringLiteral("The VIN, the calibration IDs and the ECU's identification"), this);
  CodeFileButton = Button(QStringLiteral("Code file..."), QStringLiteral("CodeFileButton"),
                          QStringLiteral("A CSV file of code,description lines to show beside the codes"), this);
  SaveButton = Button(QStringLiteral("Save..."), QStringLiteral("SaveReportButton"),
                      QStringLiteral("Save the table as text, or as CSV for a name ending in .csv"), this);
  SaveButton->setEnabled(false);

  LinkLabel = new QLabel(this);
  LinkLabel->setObjectName(QStringLiteral("CodesLinkLabel"));
  LinkLabel->setWordWrap(true);

  WakeBar = new QWidget(this);
  WakeBar->setObjectName(QStringLiteral("WakeBar"));
  WakeText = new QLabel(WakeBar);
  WakeText->setObjectName(QStringLiteral("WakeText"));
  WakeText->setWordWrap(true);
  FastInitButton =
      Button(QStringLiteral("FastInit+Init"), QStringLiteral("CodesFastInitButton"),
             QStringLiteral("Fast initialisation with the main window's times and start request"), WakeBar);
  FiveBaudButton = Button(QStringLiteral("5Baud"), QStringLiteral("CodesFiveBaudButton"),
                          QStringLiteral("5-baud initialisation with the main window's address and bit time"), WakeBar);
  auto* wake_row = new QHBoxLayout(WakeBar);
  wake_row->setContentsMargins(0, 0, 0, 0);
  wake_row->addWidget(WakeText, 1);
  wake_row->addWidget(FastInitButton);
  wake_row->addWidget(FiveBaudButton);
  WakeBar->hide();

  Table = new QTableWidget(0, 4, this);
  Table->setObjectName(QStringLiteral("CodesTable"));
  Table->setAccessibleName(QStringLiteral("Results"));
  Table->setHorizontalHeaderLabels(
      {QStringLiteral("Item"), QStringLiteral("Value"), QStringLiteral("Status"), QStringLiteral("Description")});
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->verticalHeader()->hide();
  Table->horizontalHeader()->setStretchLastSection(true);

  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName(QStringLiteral("CodesStatus"));
  StatusLabel->setWordWrap(true);
  StatusLabel->setTextFormat(Qt::PlainText);
  LinkLabel->setTextFormat(Qt::PlainText);
  WakeText->setTextFormat(Qt::PlainText);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ReadButton);
  buttons->addWidget(ClearButton);
  buttons->addWidget(IdentifyButton);
  buttons->addStretch(1);
  buttons->addWidget(CodeFileButton);
  buttons->addWidget(SaveButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(LinkLabel);
  layout->addWidget(WakeBar);
  layout->addWidget(Table, 1);
  layout->addWidget(StatusLabel);

  QObject::connect(ReadButton, &QPushButton::clicked, this, [this] { Run(diag::JobKind::kReadCodes); });
  QObject::connect(ClearButton, &QPushButton::clicked, this, [this] { Run(diag::JobKind::kClearCodes); });
  QObject::connect(IdentifyButton, &QPushButton::clicked, this, [this] { Run(diag::JobKind::kIdentify); });
  QObject::connect(SaveButton, &QPushButton::clicked, this, [this] { Save(); });
  QObject::connect(CodeFileButton, &QPushButton::clicked, this, [this] { ChooseCodeFile(); });
  QObject::connect(FastInitButton, &QPushButton::clicked, this, [this] { Wake(true); });
  QObject::connect(FiveBaudButton, &QPushButton::clicked, this, [this] { Wake(false); });
  wake_waiter_->OnWake = [this] { AwaitAwake(); };
  run_->OnStep = [this](const diag::TransactionResult& r) {
    const std::string name = diag::RequestName(r.data.front());
    StatusLabel->setText(Text(name + ": " + (r.ok() ? "answered" : r.error)));
  };
  ShowLinkState();
}

CodesWindow::~CodesWindow() {
  run_->Cancel();
  wake_waiter_->Cancel();
}

void CodesWindow::showEvent(QShowEvent* event) {
  ShowLinkState();
  QWidget::showEvent(event);
}

void CodesWindow::ShowLinkState() {
  const diag::LinkState s = tracker_.State();
  LinkLabel->setText(s.awake() ? Text("ECU awake: " + diag::Describe(*s.protocol)) : Text("ECU not awake: " + s.text));
}

void CodesWindow::SetBusy(bool busy) {
  for (QPushButton* b : {ReadButton, ClearButton, IdentifyButton, FastInitButton, FiveBaudButton}) {
    b->setEnabled(!busy);
  }
  SaveButton->setEnabled(!busy && report_.has_value());
}

void CodesWindow::Run(diag::JobKind kind) {
  if (Busy()) return;
  if (form_.CyclicOn) {
    StatusLabel->setText(QStringLiteral("The request list is being polled (\"SendC\"): switch polling off first."));
    return;
  }
  if (kind == diag::JobKind::kClearCodes &&
      !confirm_.Confirm(this, QStringLiteral("Clear codes"),
                        QString::fromLatin1(diag::kClearWarning) + QStringLiteral("\n\nClear them now?"))) {
    StatusLabel->setText(QStringLiteral("Nothing was cleared."));
    return;
  }
  waiting_ = kind;
  AwaitAwake();
}

void CodesWindow::AwaitAwake() {
  ShowLinkState();
  if (!waiting_) return;
  const diag::LinkState s = tracker_.State();
  if (s.readiness == diag::Readiness::kWaking) {
    wake_waiter_->WakeAt(wake_waiter_->Now() + kWakeLook);
    return;
  }
  if (s.awake()) {
    Begin(*waiting_);
    return;
  }
  WakeText->setText(Text("The ECU is not awake (" + s.text + "). Wake it with the main window's settings:"));
  WakeBar->show();
  StatusLabel->setText(Text(std::string(diag::JobName(*waiting_)) + " waits for the wake-up."));
}

void CodesWindow::Wake(bool fast) {
  if (Busy()) return;
  // As the operator would: the main window's own button, its own settings.
  (fast ? form_.Button8 : form_.Button9)->click();
  AwaitAwake();
}

void CodesWindow::Begin(diag::JobKind kind) {
  waiting_.reset();
  WakeBar->hide();
  SetBusy(true);
  StatusLabel->setText(QString::fromLatin1(BusyText(kind)));
  diag::JobOptions options;
  if (descriptions_) options.descriptions = &*descriptions_;
  run_->Start(kind, options, [this](const diag::Report& report) {
    diag::Report shown = report;
    const session::LinkPort port = form_.Session().link().Port();
    shown.lines.push_back("port " + port.name + ": " + port.device);
    shown.lines.push_back(
        QDateTime::currentDateTime().toString(QStringLiteral("'read' yyyy-MM-dd hh:mm:ss")).toStdString());
    report_ = shown;
    SetBusy(false);
    Show(shown);
    StatusLabel->setText(shown.Failed() ? QStringLiteral("Done; some requests failed: see the table.")
                                        : QStringLiteral("Done."));
    ShowLinkState();
  });
}

void CodesWindow::Show(const diag::Report& report) {
  Table->clearContents();
  Table->setRowCount(0);
  const QBrush failed(QColor(0xA0, 0x10, 0x10));
  for (const diag::ReportSection& section : report.sections) {
    const int head = Table->rowCount();
    Table->insertRow(head);
    auto* title = new QTableWidgetItem(Text(section.title));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    Table->setItem(head, 0, title);
    Table->setSpan(head, 0, 1, 4);
    for (const diag::ReportRow& r : section.rows) {
      const int row = Table->rowCount();
      Table->insertRow(row);
      Table->setItem(row, 0, new QTableWidgetItem(Text(r.item)));
      Table->setItem(row, 1, new QTableWidgetItem(Text(r.value)));
      auto* status = new QTableWidgetItem(Text(diag::StatusText(r)));
      if (r.failed) status->setForeground(failed);
      Table->setItem(row, 2, status);
      Table->setItem(row, 3, new QTableWidgetItem(Text(r.description)));
    }
  }
  Table->resizeColumnsToContents();
}

void CodesWindow::Save() {
  if (!report_) return;
  FileDialogRequest request;
  request.file_name = save_name_.isEmpty() ? QStringLiteral("codes.txt") : save_name_;
  request.name_filters = {QStringLiteral("Text (*.txt)"), QStringLiteral("CSV (*.csv)"), QStringLiteral("ALL (*)")};
  request.title = QStringLiteral("Save the report");
  request.save = true;
  const std::optional<QString> file = files_.Run(this, request);
  if (!file) return;
  save_name_ = *file;
  const bool csv = file->endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
  const std::string content = csv ? diag::ReportCsv(*report_) : diag::ReportText(*report_);
  QFile out(*file);
  const bool written =
      out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
      out.write(content.data(), static_cast<qint64>(content.size())) == static_cast<qint64>(content.size()) &&
      out.flush();
  if (!written) {
    form_.ShowError("Cannot save \"" + file->toStdString() + "\"", out.errorString().toStdString());
    return;
  }
  StatusLabel->setText(QStringLiteral("Saved to %1%2.").arg(*file, csv ? QStringLiteral(" as CSV") : QString()));
}

void CodesWindow::ChooseCodeFile() {
  FileDialogRequest request;
  request.name_filters = {QStringLiteral("Code file (*.csv)"), QStringLiteral("ALL (*)")};
  request.title = QStringLiteral("Descriptions of trouble codes");
  const std::optional<QString> file = files_.Run(this, request);
  if (!file) return;
  const std::string error = LoadCodeFile(file->toStdString());
  if (!error.empty()) form_.ShowError(error);
}

std::string CodesWindow::LoadCodeFile(const std::string& path) {
  decode::CodeFileLoad load = decode::LoadCodeDescriptions(path);
  if (!load.error.empty()) return load.error;
  std::string text = std::to_string(load.descriptions.size()) + " code descriptions from " + path;
  if (!load.problems.empty()) {
    text += "; " + std::to_string(load.problems.size()) + " lines left out (line " +
            std::to_string(load.problems.front().line) + ": " + load.problems.front().reason + ")";
  }
  descriptions_ = std::move(load.descriptions);
  StatusLabel->setText(Text(text + "."));
  return {};
}

}  // namespace console
