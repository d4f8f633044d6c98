#include "console/tform1.h"

#include <QCloseEvent>
#include <QApplication>
#include <QFontDatabase>
#include <QMetaObject>
#include <QMenu>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QShortcut>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QResizeEvent>
#include <chrono>
#include <stdexcept>
#include <type_traits>

#include "console/button_actions.h"
#include "console/codes_window.h"
#include "console/error_text.h"
#include "console/line_error_text.h"
#include "console/link_status_text.h"
#include "console/message_pump.h"
#include "console/send_status_text.h"
#include "console/spin_value.h"
#include "console/window_adapters.h"
#include "console/window_font.h"
#include "console/window_layout.h"
#include "elm/elm327_link.h"
#include "init/line_pattern.h"
#include "serial/link_control.h"
#include "values/row_decode.h"

namespace console {
namespace {

// The window as designed: client area at 96 dpi.
constexpr int kDesignWidth = 602;
constexpr int kDesignHeight = 406;
constexpr int kStatusBarHeight = 19;

serial::DeviceProvider& RequiredDevices(const WindowServices& services) {
  if (services.devices == nullptr) throw std::invalid_argument("TForm1 needs a device provider");
  return *services.devices;
}

// The session's wakers, on the window thread: the cycle timer's as precise
// as the system allows, the analysis delay's a Qt timer.
session::SessionServices SessionServicesOf(const WindowServices& services, core::PlatformServices& platform,
                                           QObject* window) {
  session::SessionServices out;
  out.platform = &platform;
  const DeadlineWakerFactory wakers = services.deadline_wakers;
  out.cycle_waker = [wakers, window] { return wakers ? wakers(window) : MakeDeadlineWaker(window); };
  out.delay_waker = [wakers, window] { return wakers ? wakers(window) : MakeQtDeadlineWaker(window); };
  return out;
}

// A wake-up time's tooltip names the range the pattern accepts.
QString WakeupTimeTip(const char* holds) {
  return QStringLiteral("%1, ms (0 to %2)").arg(QString::fromLatin1(holds)).arg(init::kMaxWakeupPhaseMs);
}

}  // namespace

std::string ToBytes(const QString& text) { return text.toLatin1().toStdString(); }

QString FromBytes(std::string_view bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

struct TForm1::Anchored {
  QWidget* widget;
  QRect design;
  bool left;
  bool top;
  bool right;
  bool bottom;
};

std::unique_ptr<session::Link> TForm1::MakeLink(const WindowServices& services) {
  serial::DeviceProvider& devices = RequiredDevices(services);
  if (services.link == LinkKind::kElm327) {
    // The chip's answers are awaited on a waker of the window's own.
    const DeadlineWakerFactory wakers = services.deadline_wakers;
    auto chip = std::make_unique<elm::Elm327Link>(devices, window_queue_, platform_, [wakers, this] {
      return wakers ? wakers(this) : MakeQtDeadlineWaker(this);
    });
    comm_ = &chip->Comm();
    return chip;
  }
  auto cable = std::make_unique<session::DumbCableLink>(devices, window_queue_, platform_);
  comm_ = &cable->Comm();
  return cable;
}

TForm1::TForm1(const WindowServices& services, QWidget* parent)
    : QWidget(parent),
      own_error_box_(services.error_box == nullptr ? std::make_unique<ModalErrorBox>() : nullptr),
      own_file_dialog_(services.file_dialog == nullptr ? std::make_unique<ModalFileDialogRunner>() : nullptr),
      own_confirm_box_(services.confirm_box == nullptr ? std::make_unique<ModalConfirmBox>() : nullptr),
      platform_(services.platform == nullptr ? core::SystemPlatform() : *services.platform),
      error_box_(services.error_box == nullptr ? *own_error_box_ : *services.error_box),
      file_dialog_(services.file_dialog == nullptr ? *own_file_dialog_ : *services.file_dialog),
      confirm_box_(services.confirm_box == nullptr ? *own_confirm_box_ : *services.confirm_box),
      window_queue_(this),
      session_view_(std::make_unique<WindowSession>(*this)),
      session_(MakeLink(services), *session_view_, SessionServicesOf(services, platform_, this)),
      tracker_(session_, *session_view_),
      Comm321(*comm_),
      Rx(session_.Buffers()),
      CyclicOn(session_.CyclicOn()) {
  session_.AddObserver(*session_view_);
  const DeadlineWakerFactory wakers = services.deadline_wakers;
  codes_wakers_ = [wakers, this] { return wakers ? wakers(this) : MakeQtDeadlineWaker(this); };
  tracker_.OnChange = [this] {
    if (codes_window_ != nullptr) codes_window_->ShowLinkState();
    ShowStanding();
    WatchForSleep();
  };
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("K-line tester"));
  setFont(WindowFont());
  resize(kDesignWidth, kDesignHeight);
  CreateControls();
  BindEvents();
  ApplyAnchors();
  // The status messages' lives and the watch for the ECU falling asleep.
  StatusBar1->SetWaker(codes_wakers_());
  StatusBar1->OnMessageEnded = [this] { ShowStanding(); };
  asleep_waker_ = codes_wakers_();
  asleep_waker_->OnWake = [this] { WatchForSleep(); };
}

TForm1::~TForm1() {
  // The trace window reads the trace, and Timer1 shows the session's timer;
  // both go with the session.
  delete trace_window_;
  trace_window_ = nullptr;
  // The Codes window asks the session and watches the tracker.
  tracker_.OnChange = nullptr;
  asleep_waker_.reset();
  StatusBar1->SetWaker(nullptr);
  StatusBar1->OnMessageEnded = nullptr;
  delete codes_window_;
  codes_window_ = nullptr;
  delete values_window_;
  values_window_ = nullptr;
  StopValueLog();
  value_watch_.reset();
  delete Timer1;
  Timer1 = nullptr;
  // The component's threads end before the controls its handlers use go.
  Comm321.StopComm();
  session_.RemoveObserver(*session_view_);
}

void TForm1::ShowPortCheck() {
  const int number = SpinEdit5->Value();
  std::vector<serial::CheckLine> lines;
  if (Comm321.Enabled()) {
    // Our own exclusive open would read as somebody else's.
    lines.push_back({serial::CheckVerdict::kSkipped, "port", "COM" + std::to_string(number) +
                     " is open in this window: click \"Close\", then check it again", {}});
  } else {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    lines = check_port_(number);
    QApplication::restoreOverrideCursor();
  }
  QString text;
  for (const serial::CheckLine& line : lines) text += FromBytes(serial::FormatCheckLine(line)) + QLatin1Char('\n');
  text += serial::CheckExitCode(lines) == 0 ? QStringLiteral("Nothing failed.") : QStringLiteral("A check failed.");

  if (port_check_window_ == nullptr) {
    auto* window = new QWidget(this, Qt::Window);
    window->setObjectName(QStringLiteral("PortCheckWindow"));
    window->resize(720, 300);
    auto* layout = new QVBoxLayout(window);
    auto* view = new QPlainTextEdit(window);
    view->setObjectName(QStringLiteral("PortCheckText"));
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(view);
    port_check_window_ = window;
  }
  port_check_window_->setWindowTitle(QStringLiteral("Check port COM%1").arg(number));
  port_check_window_->findChild<QPlainTextEdit*>(QStringLiteral("PortCheckText"))->setPlainText(text);
  port_check_window_->show();
  port_check_window_->raise();
  port_check_window_->activateWindow();
}

void TForm1::SetPortChoice(PortChoice* choice) {
  port_choice_ = choice;
  delete port_chooser_;
  port_chooser_ = choice == nullptr ? nullptr
                                    : new PortChooser(
                                          *choice, *SpinEdit5, *StatusBar1, [this] { return session_.IsOpen(); }, this);
}

void TForm1::ShowCodes() {
  if (codes_window_ == nullptr) {
    codes_window_ = new CodesWindow(*this, tracker_, confirm_box_, file_dialog_, codes_wakers_);
    if (!code_file_.empty()) {
      if (const std::string error = codes_window_->LoadCodeFile(code_file_); !error.empty()) ShowError(error);
    }
  }
  codes_window_->show();
  codes_window_->raise();
  codes_window_->activateWindow();
}

values::ValueWatch& TForm1::WatchValues() {
  if (!value_watch_) value_watch_ = std::make_unique<values::ValueWatch>(session_);
  return *value_watch_;
}

void TForm1::ShowValues() {
  if (values_window_ == nullptr) {
    ValuesWindow::Hooks hooks;
    hooks.now_us = [this] { return LineTrace().NowUs(); };
    hooks.start_log = [this](const QString& path) { return StartValueLog(path); };
    hooks.stop_log = [this] { StopValueLog(); };
    hooks.logging = [this] { return ValueLogging(); };
    hooks.log_status = [this] { return ValueLogStatus(); };
    values_window_ = new ValuesWindow(WatchValues(), std::move(hooks), this);
  }
  values_window_->show();
  values_window_->raise();
  values_window_->activateWindow();
}

QString TForm1::StartValueLog(const QString& path) {
  StopValueLog();
  values::ValueCsvOptions options;
  // Stopping the log waits this long at most for a pipe's reader to take
  // what is queued: the window must not freeze on a reader that stalls.
  options.close_grace = std::chrono::milliseconds(250);
  if (const core::Result<void> opened = value_log_.Open(path.toStdString(), std::move(options)); !opened.ok()) {
    value_log_error_ = QString::fromStdString(opened.error().message);
    return value_log_error_;
  }
  value_log_error_.clear();
  // Called on the log's writer thread too: it only posts to the window thread.
  value_log_.SetOnReport([this] {
    QMetaObject::invokeMethod(
        this, [this] { ShowValueLogReports(); }, Qt::QueuedConnection);
  });
  value_log_listener_ = WatchValues().AddListener([this](const values::FrameValues& v) {
    if (v.records.empty() || !value_log_.IsOpen()) return;
    value_log_.Write(std::vector<values::ValueRecord>(v.records.begin(), v.records.end()));
  });
  return {};
}

void TForm1::ShowValueLogReports() {
  for (const std::string& report : value_log_.TakeReports()) {
    value_log_error_ = QString::fromStdString(report);
    StatusBar1->SetPanelText(value_log_error_);
  }
  // Told once; the log stops here, polling goes on.
  if (value_log_.IsOpen() && value_log_.Failed()) StopValueLog();
}

void TForm1::StopValueLog() {
  if (value_log_listener_ >= 0 && value_watch_) value_watch_->RemoveListener(value_log_listener_);
  value_log_listener_ = -1;
  value_log_.SetOnReport({});
  if (!value_log_.IsOpen()) return;
  const bool failed = value_log_.Failed();
  if (const core::Result<void> closed = value_log_.Close(); !closed.ok() && !failed) {
    value_log_error_ = QString::fromStdString(closed.error().message);
    StatusBar1->SetPanelText(value_log_error_);
  }
}

QString TForm1::ValueLogStatus() const {
  if (value_log_.IsOpen()) {
    return QStringLiteral("logging to %1: %2 rows")
        .arg(QString::fromStdString(value_log_.Path()))
        .arg(static_cast<qulonglong>(value_log_.RowsWritten()));
  }
  return value_log_error_.isEmpty() ? QStringLiteral("not logging") : value_log_error_;
}

void TForm1::ShowLineTrace() {
  if (trace_window_ == nullptr) trace_window_ = new TraceWindow(LineTrace(), this);
  trace_window_->show();
  trace_window_->raise();
  trace_window_->activateWindow();
}

const ControlRow kControlRows[24] = {
    {"Memo1", &TForm1::Memo1, 421, 0, 182, 388, {false, true, true, true}, "Memo1", "Log", nullptr},
    {"Button1", &TForm1::Button1, 0, 0, 53, 20, {}, "OpenPort", "Open the serial port", "OpenPort"},
    {"Button2", &TForm1::Button2, 0, 22, 53, 19, {}, "Close", "Close the serial port", "Close"},
    {"ListBox1", &TForm1::ListBox1, 8, 128, 121, 260, {true, true, false, true}, "", "Requests", nullptr},
    {"Button5", &TForm1::Button5, 104, 104, 75, 25, {}, "SendC", "Send the requests cyclically", "SendC"},
    {"Edit1", &TForm1::Edit1, 0, 64, 129, 21, {}, "", "Request to store", nullptr},
    {"Button6", &TForm1::Button6, 128, 64, 25, 25, {}, ">>", "Store the request into the selected row", ">>"},
    {"SpinEdit1", &TForm1::SpinEdit1, 128, 16, 57, 22, {}, "23", "Fast init low time", nullptr, true},
    {"SpinEdit2", &TForm1::SpinEdit2, 189, 16, 57, 22, {}, "23", "Fast init high time", nullptr, true},
    {"Button7", &TForm1::Button7, 376, 0, 43, 25, {}, "CLS", "Clear the log", "CLS"},
    {"Button8", &TForm1::Button8, 174, 39, 69, 25, {}, "FastInit+Init",
     "Fast initialisation, then the start request", "FastInit+Init"},
    {"SpinEdit3", &TForm1::SpinEdit3, 184, 104, 57, 22, {}, "60", "Cyclic interval, ms", nullptr},
    {"Button9", &TForm1::Button9, 280, 0, 49, 25, {}, "5Baud", "5-baud initialisation", "5Baud"},
    {"Button10", &TForm1::Button10, 58, 104, 41, 25, {}, "Send", "Send the selected request", "Send"},
    {"ListBox2", &TForm1::ListBox2, 136, 128, 278, 260, {true, true, true, true}, "", "Replies", nullptr,
     false, true, /*tab_stop=*/false},
    {"Button4", &TForm1::Button4, 8, 104, 34, 25, {}, "Load", "Load a command file", "Load"},
    // The name starts with the caption the operator sees (a voice user says it).
    {"CheckBox1", &TForm1::CheckBox1, 8, 88, 49, 17, {}, "ChS", "Append the checksum", "ChS, append the checksum",
     false, true, true, /*checked=*/true},
    {"AddrECU1", &TForm1::AddrECU1, 281, 56, 24, 21, {}, "--", "ECU address", nullptr, false, /*enabled=*/false},
    {"KW1", &TForm1::KW1, 305, 32, 24, 21, {}, "--", "Key byte 1", nullptr, false, /*enabled=*/false},
    {"KW2", &TForm1::KW2, 329, 32, 24, 21, {}, "--", "Key byte 2", nullptr, false, /*enabled=*/false},
    {"InitDiagS", &TForm1::InitDiagS, 2, 41, 167, 21, {}, "81 11 F1 81 04", "Start request", nullptr},
    {"AddrINIT", &TForm1::AddrINIT, 281, 32, 24, 21, {}, "33", "5-baud address", nullptr},
    {"SpinEdit4", &TForm1::SpinEdit4, 328, 0, 49, 22, {}, "200", "5-baud bit time", nullptr, true},
    {"SpinEdit5", &TForm1::SpinEdit5, 56, 2, 36, 22, {}, "2", "Port number", nullptr},
};

const char* const kDefaultRequests[13] = {
    "68 6A F1 01 03", "68 6A F1 01 04", "68 6A F1 01 05", "68 6A F1 01 06", "68 6A F1 01 07",
    "68 6A F1 01 0B", "68 6A F1 01 0C", "68 6A F1 01 0D", "68 6A F1 01 0E", "68 6A F1 01 0F",
    "68 6A F1 01 11", "68 6A F1 01 14", "68 6A F1 01 15",
};

namespace {

// A control of kind T with its start value from `row`.
template <typename T>
T* NewControl(const ControlRow& row, QWidget* parent) {
  const QString start = QString::fromLatin1(row.start);
  if constexpr (std::is_same_v<T, SpinEdit>) {
    auto* spin = new SpinEdit(parent);
    spin->SetValue(SpinValueOf(row.start));
    return spin;
  } else if constexpr (std::is_same_v<T, LogMemo>) {
    auto* memo = new LogMemo(parent);
    memo->setPlainText(start);
    return memo;
  } else if constexpr (std::is_same_v<T, ListBox>) {
    return new ListBox(parent);
  } else if constexpr (std::is_same_v<T, QPushButton>) {
    auto* button = new QPushButton(start, parent);
    button->setAutoDefault(false);
    return button;
  } else if constexpr (std::is_same_v<T, QCheckBox>) {
    auto* box = new QCheckBox(start, parent);
    box->setChecked(row.checked);
    return box;
  } else {
    auto* edit = new T(parent);
    edit->setText(start);
    return edit;
  }
}

}  // namespace

void TForm1::CreateControls() {
  QWidget* previous = nullptr;
  for (const ControlRow& row : kControlRows) {
    QWidget* widget = std::visit(
        [&](auto field) -> QWidget* {
          using T = std::remove_pointer_t<std::remove_reference_t<decltype(this->*field)>>;
          T* control = NewControl<T>(row, this);
          this->*field = control;
          return control;
        },
        row.field);
    widget->setObjectName(QString::fromLatin1(row.name));
    const QRect design(row.left, row.top, row.width, row.height);
    widget->setGeometry(design);
    anchored_.push_back({widget, design, row.anchors.left, row.anchors.top, row.anchors.right, row.anchors.bottom});
    const QString tip = row.range_in_tip ? WakeupTimeTip(row.tip) : QString::fromLatin1(row.tip);
    widget->setToolTip(tip);
    if (row.accessible == nullptr) {
      widget->setAccessibleName(tip);
    } else {
      widget->setAccessibleName(QString::fromLatin1(row.accessible));
      widget->setAccessibleDescription(tip);
    }
    if (!row.tab_stop) widget->setFocusPolicy(Qt::ClickFocus);
    if (!row.enabled) widget->setEnabled(false);
    // Tab order is the rows' order; Qt passes over click-only and disabled controls.
    if (previous != nullptr) setTabOrder(previous, widget);
    previous = widget;
  }

  Memo1->setTabChangesFocus(true);
  Button5->setCheckable(true);  // checked while polling, for the eye and for assistive tools
  for (const char* request : kDefaultRequests) ListBox1->AppendRow(QString::fromLatin1(request));
  // A request that does not convert whole is marked (its text as it is) and
  // its tooltip says where the conversion stops and what is sent.
  ListBox1->SetRowCheck([](const QString& start, bool /*more*/) {
    return FromBytes(RowConversionNote(core::DescribeHexConversion(ToBytes(start))));
  });
  for (int i = 0; i < kReplyRowsAtStart; ++i) ListBox2->AppendRow(QString());
  for (QLineEdit* display : {AddrECU1, KW1, KW2}) {
    // The key bytes must stay readable while disabled: a plain mid grey, not
    // the style's near-invisible tint.
    QPalette palette = display->palette();
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6D, 0x6D, 0x6D));
    display->setPalette(palette);
    display->setTextMargins(0, 0, 0, 0);
  }

  Timer1 = new WindowTimer(session_.PollTimer(), this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->SetInterval(2);

  OpenDialog1 = new OpenDialog(file_dialog_, this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->Filter = QStringLiteral("ECU file|*.ecu|ALL|*.*");

  StatusBar1 = new StatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setAccessibleName(QStringLiteral("Status"));
  StatusBar1->setToolTip(QStringLiteral("Status"));
}

void TForm1::BindEvents() {
  auto click = [this](QPushButton* b, void (TForm1::*handler)(QObject*)) {
    QObject::connect(b, &QPushButton::clicked, this, [this, b, handler] { CallHandler([&] { (this->*handler)(b); }); });
    MakeAccessibleActionsClick(*b);  // an assistive tool's press is this click
  };
  click(Button1, &TForm1::Button1Click);
  click(Button2, &TForm1::Button2Click);
  click(Button4, &TForm1::Button4Click);
  click(Button5, &TForm1::Button5Click);
  click(Button6, &TForm1::Button6Click);
  click(Button7, &TForm1::Button7Click);
  click(Button8, &TForm1::Button8Click);
  click(Button9, &TForm1::Button9Click);
  click(Button10, &TForm1::Button10Click);

  Memo1->OnChange = [this] { CallHandler([this] { Memo1Change(Memo1); }); };
  // The line trace opens from the log's context menu and a shortcut, so the
  // window's own layout stays as it is.
  const QKeySequence trace_key(QStringLiteral("Ctrl+T"));
  const QKeySequence codes_key(QStringLiteral("Ctrl+D"));
  Memo1->ExtendContextMenu = [this, trace_key, codes_key](QMenu& menu) {
    QAction* trace = menu.addAction(QStringLiteral("Line trace..."), this, [this] { ShowLineTrace(); });
    trace->setObjectName(QStringLiteral("LineTraceAction"));
    trace->setShortcut(trace_key);
    QAction* codes = menu.addAction(QStringLiteral("Codes..."), this, [this] { ShowCodes(); });
    codes->setObjectName(QStringLiteral("CodesAction"));
    codes->setShortcut(codes_key);
    QAction* shown = menu.addAction(QStringLiteral("Values..."), this, [this] { ShowValues(); });
    shown->setObjectName(QStringLiteral("ValuesAction"));
    shown->setShortcut(QKeySequence(QString::fromLatin1(kValuesShortcut)));
    if (check_port_) {
      QAction* check = menu.addAction(QStringLiteral("Check port..."), this, [this] { ShowPortCheck(); });
      check->setObjectName(QStringLiteral("CheckPortAction"));
    }
    if (port_chooser_ != nullptr) {
      QAction* port = menu.addAction(QStringLiteral("Port..."), this, [this] { port_chooser_->Show(); });
      port->setObjectName(QStringLiteral("PortAction"));
    }
  };
  auto* trace_shortcut = new QShortcut(trace_key, this);
  trace_shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(trace_shortcut, &QShortcut::activated, this, [this] { ShowLineTrace(); });
  auto* codes_shortcut = new QShortcut(codes_key, this);
  codes_shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(codes_shortcut, &QShortcut::activated, this, [this] { ShowCodes(); });
  auto* values_shortcut = new QShortcut(QKeySequence(QString::fromLatin1(kValuesShortcut)), this);
  values_shortcut->setObjectName(QStringLiteral("ValuesShortcut"));
  values_shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(values_shortcut, &QShortcut::activated, this, [this] { ShowValues(); });
  // Each row's decode in its tooltip, worked out from the row's text when
  // the tooltip is asked for; the rows stay as they are.
  Memo1->LineToolTip = [](const QString& line) { return QString::fromStdString(values::LogRowDecode(ToBytes(line))); };
  // A request that does not convert whole says so first (ListRows' note).
  ListBox1->RowToolTip = [this](int row) {
    QString tip = ListBox1->Model().RowNote(row);
    const QString decode = QString::fromStdString(values::RequestRowDecode(
        ToBytes(ListBox1->RowStart(row, core::ByteString::kMaxLength)), CheckBox1->isChecked()));
    if (!decode.isEmpty()) tip = tip.isEmpty() ? decode : tip + QLatin1Char('\n') + decode;
    return tip;
  };
  ListBox2->RowToolTip = [this](int row) {
    const QString request =
        row < ListBox1->Count() ? ListBox1->RowStart(row, core::ByteString::kMaxLength) : QString();
    return QString::fromStdString(
        values::ReplyRowDecode(ToBytes(ListBox2->Row(row)), ToBytes(request), CheckBox1->isChecked()));
  };
  // "Save..." beside "Load", and the settings, in the request list's context
  // menu: the window's layout stays as it is.
  ListBox1->BuildContextMenu = [this](QMenu& menu) {
    const auto add = [&](const char* text, const char* name, void (TForm1::*handler)()) {
      QAction* action = menu.addAction(QString::fromLatin1(text), this,
                                       [this, handler] { CallHandler([this, handler] { (this->*handler)(); }); });
      action->setObjectName(QString::fromLatin1(name));
    };
    QAction* load =
        menu.addAction(QStringLiteral("Load..."), this, [this] { CallHandler([this] { Button4Click(Button4); }); });
    load->setObjectName(QStringLiteral("LoadRequestsAction"));
    add("Save...", "SaveRequestsAction", &TForm1::SaveRequestListClick);
    menu.addSeparator();
    add("Save settings...", "SaveSettingsAction", &TForm1::SaveSettingsClick);
    add("Load settings...", "LoadSettingsAction", &TForm1::LoadSettingsClick);
  };
  ListBox1->OnClick = [this] { CallHandler([this] { ListBox1Click(ListBox1); }); };
  ListBox1->OnDblClick = [this] { CallHandler([this] { ListBox1DblClick(ListBox1); }); };
  ListBox1->OnKeyUp = [this](std::uint16_t& key, Qt::KeyboardModifiers shift) {
    CallHandler([&] { ListBox1KeyUp(ListBox1, key, shift); });
  };
  Timer1->OnTimer = [this] { CallHandler([this] { Timer1Timer(Timer1); }); };

  // OnReceiveData, OnError, OnRequestHangup, OnPortShared and OnLineActivity
  // are the cable's: the session hands what they bring to Comm321ReceiveData's
  // capture, Comm321Error, Comm321RequestHangup and Comm321PortShared
  // (console/window_adapters.h), and restarts the cycle timer on the line's
  // activity. The others are the window's own.
  auto notify = [this](serial::TNotifyEvent& event, void (TForm1::*handler)(serial::TComm32&)) {
    event = [this, handler](serial::TComm32& sender) { CallHandler([&] { (this->*handler)(sender); }); };
  };
  notify(Comm321.OnCommEvent, &TForm1::Comm321CommEvent);
  notify(Comm321.OnEventChar, &TForm1::Comm321EventChar);
  notify(Comm321.OnBreak, &TForm1::jkiuvcf);
  notify(Comm321.OnTXEMPTY, &TForm1::Comm321TXEMPTY);
  notify(Comm321.OnRX80FULL, &TForm1::Comm321RX80FULL);
  notify(Comm321.OnPERR, &TForm1::Comm321PERR);
  notify(Comm321.OnChangeCTS, &TForm1::Comm321ChangeCTS);
  notify(Comm321.OnSetCTS, &TForm1::Comm321SetCTS);
  notify(Comm321.OnClearCTS, &TForm1::Comm321ClearCTS);
  notify(Comm321.OnChangeDSR, &TForm1::Comm321ChangeDSR);
  notify(Comm321.OnSetDSR, &TForm1::Comm321SetDSR);
  notify(Comm321.OnClearDSR, &TForm1::Comm321ClearDSR);
  notify(Comm321.OnChangeRing, &TForm1::Comm321ChangeRing);
  notify(Comm321.OnSetRing, &TForm1::Comm321SetRing);
  notify(Comm321.OnClearRing, &TForm1::Comm321ClearRing);
  notify(Comm321.OnChangeRLSD, &TForm1::Comm321ChangeRLSD);
  notify(Comm321.OnSetRLSD, &TForm1::Comm321SetRLSD);
  notify(Comm321.OnClearRLSD, &TForm1::Comm321ClearRLSD);
}

void TForm1::ApplyAnchors() {
  const int dx = width() - kDesignWidth;
  const int dy = height() - kDesignHeight;
  for (const Anchored& a : anchored_) {
    QRect r = a.design;
    if (a.right && a.left) r.setWidth(std::max(0, r.width() + dx));
    else if (a.right) r.moveLeft(r.left() + dx);
    if (a.bottom && a.top) r.setHeight(std::max(0, r.height() + dy));
    else if (a.bottom) r.moveTop(r.top() + dy);
    a.widget->setGeometry(r);
  }
  StatusBar1->setGeometry(0, height() - kStatusBarHeight, width(), kStatusBarHeight);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyAnchors();
}

void TForm1::closeEvent(QCloseEvent* event) {
  bool can_close = true;
  CallHandler([&] { FormCloseQuery(this, can_close); });
  if (can_close) event->accept();
  else event->ignore();
}

void TForm1::ProcessMessages() { console::ProcessMessages(); }

void TForm1::CallHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const serial::ECommsError& error) {
    ShowError(error.what(), error.detail());
  } catch (const std::exception& error) {
    ShowError(error.what());
  } catch (...) {
    ShowError("Unknown error");
  }
}

void TForm1::ShowError(const std::string& message, const std::string& detail) {
  // The first line is the message as the operator knows it; what else is
  // known about the cause goes on a line of its own below it.
  std::string text = ErrorBoxText(message);
  if (!detail.empty()) text += "\n" + detail;
  error_box_.Show(this, ApplicationTitleText(), QString::fromStdString(text));
}

QObject* TForm1::Control(const QString& designer_name) const {
  if (designer_name == objectName()) return const_cast<TForm1*>(this);
  return findChild<QObject*>(designer_name);
}

// --- The link -----------------------------------------------------------

// The status says what opened (ShowPortOpen) as the session tells of it.
void TForm1::EnsurePortOpen() { session_.EnsurePortOpen(); }

void TForm1::Button1Click(QObject* /*Sender*/) {
  StatusBar1->SetPanelText(QStringLiteral("Open port: ") + FromBytes(serial::CommPortName(SpinEdit5->Value())) +
                           QStringLiteral("..."));
  EnsurePortOpen();
  ShowPortOpen();  // also when it was open already: say what is open
  ListBox1->SetItemIndex(0);
}

// The standing text says what is closed.
void TForm1::Button2Click(QObject* /*Sender*/) {
  if (session_.Close()) ShowPortOpen();
}

// Stops Timer1 and closes the port.
void TForm1::FormCloseQuery(QObject* /*Sender*/, bool& /*CanClose*/) {
  session_.Shutdown();
  while (session_.IsOpen()) ProcessMessages();
}

void TForm1::Comm321Error(std::uint32_t ErrorCode) {
  StatusBar1->SetPanelText(FromBytes(LineErrorStatus(ErrorCode)));
}

// The cycle timer's restart at every line-event report is the session's, on
// the cable's line activity: what the ring indicator shows plays no part.
void TForm1::Comm321ClearRing(serial::TComm32& /*Sender*/) {}

// Another program reads the open port and takes our bytes: say who.
void TForm1::Comm321PortShared(const std::string& text) {
  StatusBar1->ShowMessage(FromBytes(text), std::chrono::seconds(30));
}

// The device went away (cable pulled): say so with the system's reason. The
// session lets go of it right after, so that the next "OpenPort" or send
// opens it afresh once it is back.
void TForm1::Comm321RequestHangup(serial::TComm32& /*Sender*/) {
  StatusBar1->ShowMessage(FromBytes(PortLostStatus(Comm321.DeviceDescription(), Comm321.HangupError())),
                          std::chrono::seconds(30));
}

// Line events the tester does not act on.
void TForm1::jkiuvcf(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321ChangeCTS(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321ChangeDSR(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321ChangeRing(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321ChangeRLSD(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321ClearCTS(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321ClearDSR(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321ClearRLSD(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321CommEvent(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321EventChar(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321PERR(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321RX80FULL(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321SetCTS(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321SetDSR(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321SetRing(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321SetRLSD(serial::TComm32& /*Sender*/) {}
void TForm1::Comm321TXEMPTY(serial::TComm32& /*Sender*/) {}

// --- Response capture ---------------------------------------------------

// The session's capture of one chunk of Comm321, as the cable hands each
// one over; what it shows comes back through the session's events.
void TForm1::Comm321ReceiveData(const void* Buffer, std::uint16_t BufferLength) {
  session_.HandleChunk(static_cast<const std::uint8_t*>(Buffer), BufferLength);
}

void TForm1::AppendLogLine(const std::string& line) { Memo1->AppendLine(FromBytes(line)); }


// --- The log ------------------------------------------------------------

void TForm1::Button7Click(QObject* /*Sender*/) { Memo1->clear(); }

void TForm1::Memo1Change(QObject* /*Sender*/) { Memo1->KeepLastRows(kLogRowLimit); }

}  // namespace console
