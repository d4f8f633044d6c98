#include "console/tform1.h"

#include <QCloseEvent>
#include <QMenu>
#include <QShortcut>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QResizeEvent>
#include <stdexcept>

#include "console/error_text.h"
#include "console/line_error_text.h"
#include "console/link_status_text.h"
#include "console/message_pump.h"
#include "console/window_adapters.h"
#include "core/link_control.h"
#include "init/line_pattern.h"

namespace console {
namespace {

// The window as designed: client area at 96 dpi.
constexpr int kDesignWidth = 602;
constexpr int kDesignHeight = 406;
constexpr int kStatusBarHeight = 19;

core::DeviceProvider& RequiredDevices(const WindowServices& services) {
  if (services.devices == nullptr) throw std::invalid_argument("TForm1 needs a device provider");
  return *services.devices;
}

const char* const kDefaultRequests[] = {
    "68 6A F1 01 03", "68 6A F1 01 04", "68 6A F1 01 05", "68 6A F1 01 06", "68 6A F1 01 07",
    "68 6A F1 01 0B", "68 6A F1 01 0C", "68 6A F1 01 0D", "68 6A F1 01 0E", "68 6A F1 01 0F",
    "68 6A F1 01 11", "68 6A F1 01 14", "68 6A F1 01 15",
};
constexpr int kReplyRowsAtStart = 20;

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

TForm1::TForm1(const WindowServices& services, QWidget* parent)
    : QWidget(parent),
      own_error_box_(services.error_box == nullptr ? std::make_unique<ModalErrorBox>() : nullptr),
      own_file_dialog_(services.file_dialog == nullptr ? std::make_unique<ModalFileDialogRunner>() : nullptr),
      platform_(services.platform == nullptr ? core::SystemPlatform() : *services.platform),
      error_box_(services.error_box == nullptr ? *own_error_box_ : *services.error_box),
      file_dialog_(services.file_dialog == nullptr ? *own_file_dialog_ : *services.file_dialog),
      window_queue_(this),
      Comm321(RequiredDevices(services), window_queue_) {
  Comm321.SetTrace(&line_trace_);
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("K-line tester"));
  // MS Sans Serif 8 pt is not on Linux: the nearest is a plain sans-serif
  // face of the same pixel height.
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  setFont(font);
  resize(kDesignWidth, kDesignHeight);
  CreateControls();
  BindEvents();
  ApplyAnchors();
}

TForm1::~TForm1() {
  // The trace window reads the trace, which goes with the members.
  delete trace_window_;
  trace_window_ = nullptr;
  // The component's threads end before the controls its handlers use go.
  Comm321.StopComm();
}

void TForm1::ShowLineTrace() {
  if (trace_window_ == nullptr) trace_window_ = new TraceWindow(line_trace_, this);
  trace_window_->show();
  trace_window_->raise();
  trace_window_->activateWindow();
}

void TForm1::CreateControls() {
  auto place = [this](QWidget* widget, const char* name, int left, int top, int width, int height,
                      const QString& holds, bool anchor_left = true, bool anchor_top = true,
                      bool anchor_right = false, bool anchor_bottom = false) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    widget->setAccessibleName(holds);
    widget->setToolTip(holds);
    anchored_.push_back({widget, QRect(left, top, width, height), anchor_left, anchor_top, anchor_right,
                         anchor_bottom});
  };
  auto button = [this, &place](const char* name, const char* caption, int left, int top, int width,
                               int height, const QString& does) {
    auto* b = new QPushButton(QString::fromLatin1(caption), this);
    b->setAutoDefault(false);
    place(b, name, left, top, width, height, does);
    b->setAccessibleName(QString::fromLatin1(caption));
    b->setAccessibleDescription(does);
    return b;
  };
  auto edit = [this, &place](const char* name, const char* text, int left, int top, int width,
                             const QString& holds) {
    auto* e = new QLineEdit(QString::fromLatin1(text), this);
    place(e, name, left, top, width, 21, holds);
    return e;
  };
  auto spin = [this, &place](const char* name, int value, int left, int top, int width,
                             const QString& holds) {
    auto* s = new SpinEdit(this);
    s->SetValue(value);
    place(s, name, left, top, width, 22, holds);
    return s;
  };

  Memo1 = new LogMemo(this);
  Memo1->setPlainText(QStringLiteral("Memo1"));
  place(Memo1, "Memo1", 421, 0, 182, 388, QStringLiteral("Log"), false, true, true, true);
  Memo1->setTabChangesFocus(true);

  Button1 = button("Button1", "OpenPort", 0, 0, 53, 20, QStringLiteral("Open the serial port"));
  Button2 = button("Button2", "Close", 0, 22, 53, 19, QStringLiteral("Close the serial port"));

  ListBox1 = new ListBox(this);
  for (const char* request : kDefaultRequests) ListBox1->AppendRow(QString::fromLatin1(request));
  place(ListBox1, "ListBox1", 8, 128, 121, 260, QStringLiteral("Requests"), true, true, false, true);

  Timer1 = new WindowTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->SetInterval(2);

  Button5 = button("Button5", "SendC", 104, 104, 75, 25, QStringLiteral("Send the requests cyclically"));
  Button5->setCheckable(true);  // checked while polling, for the eye and for assistive tools
  Edit1 = new EditLine(this);
  place(Edit1, "Edit1", 0, 64, 129, 21, QStringLiteral("Request to store"));
  Button6 = button("Button6", ">>", 128, 64, 25, 25, QStringLiteral("Store the request into the selected row"));
  SpinEdit1 = spin("SpinEdit1", 23, 128, 16, 57, WakeupTimeTip("Fast init low time"));
  SpinEdit2 = spin("SpinEdit2", 23, 189, 16, 57, WakeupTimeTip("Fast init high time"));
  Button7 = button("Button7", "CLS", 376, 0, 43, 25, QStringLiteral("Clear the log"));
  Button8 = button("Button8", "FastInit+Init", 174, 39, 69, 25,
                   QStringLiteral("Fast initialisation, then the start request"));
  SpinEdit3 = spin("SpinEdit3", 60, 184, 104, 57, QStringLiteral("Cyclic interval, ms"));
  Button9 = button("Button9", "5Baud", 280, 0, 49, 25, QStringLiteral("5-baud initialisation"));
  Button10 = button("Button10", "Send", 58, 104, 41, 25, QStringLiteral("Send the selected request"));

  ListBox2 = new ListBox(this);
  for (int i = 0; i < kReplyRowsAtStart; ++i) ListBox2->AppendRow(QString());
  place(ListBox2, "ListBox2", 136, 128, 278, 260, QStringLiteral("Replies"), true, true, true, true);
  ListBox2->setFocusPolicy(Qt::ClickFocus);  // not a tab stop

  Button4 = button("Button4", "Load", 8, 104, 34, 25, QStringLiteral("Load a command file"));

  OpenDialog1 = new OpenDialog(file_dialog_, this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->Filter = QStringLiteral("ECU file|*.ecu|ALL|*.*");

  CheckBox1 = new QCheckBox(QStringLiteral("ChS"), this);
  CheckBox1->setChecked(true);
  place(CheckBox1, "CheckBox1", 8, 88, 49, 17, QStringLiteral("Append the checksum"));
  // The name starts with the caption the operator sees (a voice user says it).
  CheckBox1->setAccessibleName(QStringLiteral("ChS, append the checksum"));
  CheckBox1->setAccessibleDescription(QStringLiteral("Append the checksum"));

  AddrECU1 = edit("AddrECU1", "--", 281, 56, 24, QStringLiteral("ECU address"));
  KW1 = edit("KW1", "--", 305, 32, 24, QStringLiteral("Key byte 1"));
  KW2 = edit("KW2", "--", 329, 32, 24, QStringLiteral("Key byte 2"));
  for (QLineEdit* display : {AddrECU1, KW1, KW2}) {
    display->setEnabled(false);
    // The key bytes must stay readable while disabled: grey text as on the
    // platform the tester came from, not the style's near-invisible tint.
    QPalette palette = display->palette();
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6D, 0x6D, 0x6D));
    display->setPalette(palette);
    display->setTextMargins(0, 0, 0, 0);
  }
  InitDiagS = edit("InitDiagS", "81 11 F1 81 04", 2, 41, 167, QStringLiteral("Start request"));
  AddrINIT = edit("AddrINIT", "33", 281, 32, 24, QStringLiteral("5-baud address"));
  SpinEdit4 = spin("SpinEdit4", 200, 328, 0, 49, WakeupTimeTip("5-baud bit time"));
  SpinEdit5 = spin("SpinEdit5", 2, 56, 2, 36, QStringLiteral("Port number"));

  StatusBar1 = new StatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setAccessibleName(QStringLiteral("Status"));
  StatusBar1->setToolTip(QStringLiteral("Status"));

  // Tab order 0 to 23; ListBox2 (click focus only) and the disabled
  // displays are passed over.
  const std::vector<QWidget*> tab_order = {
      Memo1,    Button1,   Button2, ListBox1, Button5, Edit1,     Button6,   SpinEdit1,
      SpinEdit2, Button7,  Button8, SpinEdit3, Button9, Button10, ListBox2,  Button4,
      CheckBox1, AddrECU1, KW1,     KW2,       InitDiagS, AddrINIT, SpinEdit4, SpinEdit5,
  };
  for (std::size_t i = 0; i + 1 < tab_order.size(); ++i) setTabOrder(tab_order[i], tab_order[i + 1]);
}

void TForm1::BindEvents() {
  auto click = [this](QPushButton* b, void (TForm1::*handler)(QObject*)) {
    QObject::connect(b, &QPushButton::clicked, this, [this, b, handler] { CallHandler([&] { (this->*handler)(b); }); });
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
  Memo1->ExtendContextMenu = [this, trace_key](QMenu& menu) {
    QAction* trace = menu.addAction(QStringLiteral("Line trace..."), this, [this] { ShowLineTrace(); });
    trace->setObjectName(QStringLiteral("LineTraceAction"));
    trace->setShortcut(trace_key);
  };
  auto* trace_shortcut = new QShortcut(trace_key, this);
  trace_shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(trace_shortcut, &QShortcut::activated, this, [this] { ShowLineTrace(); });
  ListBox1->OnClick = [this] { CallHandler([this] { ListBox1Click(ListBox1); }); };
  ListBox1->OnDblClick = [this] { CallHandler([this] { ListBox1DblClick(ListBox1); }); };
  ListBox1->OnKeyUp = [this](std::uint16_t& key, Qt::KeyboardModifiers shift) {
    CallHandler([&] { ListBox1KeyUp(ListBox1, key, shift); });
  };
  Timer1->OnTimer = [this] { CallHandler([this] { Timer1Timer(Timer1); }); };

  Comm321.OnReceiveData = [this](const void* buffer, std::uint16_t length) {
    CallHandler([&] { Comm321ReceiveData(buffer, length); });
  };
  Comm321.OnError = [this](std::uint32_t code) { CallHandler([&] { Comm321Error(code); }); };
  auto notify = [this](core::TNotifyEvent& event, void (TForm1::*handler)(core::TComm32&)) {
    event = [this, handler](core::TComm32& sender) { CallHandler([&] { (this->*handler)(sender); }); };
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
  notify(Comm321.OnRequestHangup, &TForm1::Comm321RequestHangup);
  Comm321.OnPortShared = [this](const std::string& text) {
    CallHandler([&] { Comm321PortShared(text); });
  };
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
  } catch (const core::ECommsError& error) {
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

void TForm1::EnsurePortOpen() {
  const bool was_open = Comm321.Enabled();
  core::EnsurePortOpen(Comm321, [this] { return SpinEdit5->Value(); }, platform_);
  if (!was_open && Comm321.Enabled()) ShowPortOpen();
}

void TForm1::ShowPortOpen() {
  StatusBar1->SetPanelText(FromBytes(
      PortOpenStatus(Comm321.CommPort, Comm321.DeviceDescription(), Comm321.BaudRate)));
}

void TForm1::Button1Click(QObject* /*Sender*/) {
  StatusBar1->SetPanelText(QStringLiteral("Open port: ") + FromBytes(core::CommPortName(SpinEdit5->Value())) +
                           QStringLiteral("..."));
  EnsurePortOpen();
  ShowPortOpen();  // also when it was open already: say what is open
  ListBox1->SetItemIndex(0);
}

void TForm1::Button2Click(QObject* /*Sender*/) {
  FinishWakeupAnalysis();
  if (!Comm321.Enabled()) return;
  Comm321.StopComm();
  StatusBar1->SetPanelText(FromBytes(PortClosedStatus(Comm321.CommPort)));
}

void TForm1::FormCloseQuery(QObject* /*Sender*/, bool& /*CanClose*/) {
  Timer1->Stop();
  FinishWakeupAnalysis();
  Comm321.StopComm();
  while (Comm321.Enabled()) ProcessMessages();
}

void TForm1::Comm321Error(std::uint32_t ErrorCode) {
  StatusBar1->SetPanelText(FromBytes(LineErrorStatus(ErrorCode)));
}

void TForm1::Comm321ClearRing(core::TComm32& /*Sender*/) { Timer1->RestartIfRunning(); }

// Another program reads the open port and takes our bytes: say who.
void TForm1::Comm321PortShared(const std::string& text) { StatusBar1->SetPanelText(FromBytes(text)); }

// The device went away (cable pulled): say so with the system's reason, and
// let go of it, so that the next "OpenPort" or send opens it afresh once it
// is back.
void TForm1::Comm321RequestHangup(core::TComm32& /*Sender*/) {
  StatusBar1->SetPanelText(
      FromBytes(PortLostStatus(Comm321.DeviceDescription(), Comm321.HangupError())));
  Comm321.StopComm();
}

// Line events the tester does not act on.
void TForm1::jkiuvcf(core::TComm32& /*Sender*/) {}
void TForm1::Comm321ChangeCTS(core::TComm32& /*Sender*/) {}
void TForm1::Comm321ChangeDSR(core::TComm32& /*Sender*/) {}
void TForm1::Comm321ChangeRing(core::TComm32& /*Sender*/) {}
void TForm1::Comm321ChangeRLSD(core::TComm32& /*Sender*/) {}
void TForm1::Comm321ClearCTS(core::TComm32& /*Sender*/) {}
void TForm1::Comm321ClearDSR(core::TComm32& /*Sender*/) {}
void TForm1::Comm321ClearRLSD(core::TComm32& /*Sender*/) {}
void TForm1::Comm321CommEvent(core::TComm32& /*Sender*/) {}
void TForm1::Comm321EventChar(core::TComm32& /*Sender*/) {}
void TForm1::Comm321PERR(core::TComm32& /*Sender*/) {}
void TForm1::Comm321RX80FULL(core::TComm32& /*Sender*/) {}
void TForm1::Comm321SetCTS(core::TComm32& /*Sender*/) {}
void TForm1::Comm321SetDSR(core::TComm32& /*Sender*/) {}
void TForm1::Comm321SetRing(core::TComm32& /*Sender*/) {}
void TForm1::Comm321SetRLSD(core::TComm32& /*Sender*/) {}
void TForm1::Comm321TXEMPTY(core::TComm32& /*Sender*/) {}

// --- Response capture ---------------------------------------------------

void TForm1::Comm321ReceiveData(const void* Buffer, std::uint16_t BufferLength) {
  WindowCapture window(*this);
  core::CaptureChunk(static_cast<const std::uint8_t*>(Buffer), BufferLength, Rx, window);
}

void TForm1::AppendLogLine(const std::string& line) { Memo1->AppendLine(FromBytes(line)); }


// --- The log ------------------------------------------------------------

void TForm1::Button7Click(QObject* /*Sender*/) { Memo1->clear(); }

void TForm1::Memo1Change(QObject* /*Sender*/) { Memo1->KeepLastRows(kLogRowLimit); }

}  // namespace console
