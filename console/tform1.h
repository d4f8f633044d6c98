#pragma once
// The tester's one window, Form1 of class TForm1: the operator's whole
// interface and the only store of settings. Every control keeps its designer
// name (Button1 ... Button10, SpinEdit1 ... SpinEdit5, ListBox1, ListBox2,
// Memo1, Timer1 ...), which is also its objectName, so tests reach it by name.
//
// The window is a view bound to a session::Session (session/session.h) on a
// dumb cable: the session owns the link, the receive buffers, polling, the
// wake-ups and the line trace; the window's handlers read the controls and
// call it, and its events come back to the controls. Comm321, Rx, Timer1 and
// CyclicOn are the session's own, reached from here.
//
// Everything here runs on the window thread. Handlers run when their event
// fires, one at a time, except where a handler pumps messages while it waits
// (ProcessMessages): then other handlers run nested inside it. Every bound
// handler runs through CallHandler, which shows what it raises in the
// application's default error box and lets the window go on.
//
// The handlers' bodies live in one file per concern:
//   tform1.cpp               construction, layout, the link, response capture
//   tform1_command_list.cpp  Load, the request list, ">>", Send, double-click
//   tform1_cyclic.cpp        SendC and the cycle timer's tick
//   tform1_wakeup.cpp        fast and 5-baud initialisation

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/confirm_box.h"
#include "console/edit_line.h"
#include "console/error_box.h"
#include "console/list_box.h"
#include "console/log_memo.h"
#include "console/open_dialog.h"
#include "console/port_choice.h"
#include "console/port_dialog.h"
#include "console/qt_window_queue.h"
#include "console/settings_file.h"
#include "console/spin_edit.h"
#include "console/status_bar.h"
#include "console/trace_window.h"
#include "console/values_window.h"
#include "console/window_timer.h"
#include "core/platform_services.h"
#include "core/receive_buffers.h"
#include "diag/wakeup_tracker.h"
#include "init/pattern_timing.h"
#include "serial/comm32.h"
#include "serial/port_check.h"
#include "serial/serial_device.h"
#include "session/dumb_cable_link.h"
#include "session/link.h"
#include "session/session.h"
#include "values/value_csv.h"
#include "values/value_watch.h"

namespace console {

// What joins the window's port to the K-line.
enum class LinkKind {
  kDumbCable,  // a plain K-line cable: the tester makes the wake-ups (session/dumb_cable_link.h)
  kElm327,     // an ELM327-type adapter: the chip does (elm/elm327_link.h)
};

// What the window is built on. Only `devices` is required; the others
// default to the real thing (the operating system's sleeps, the modal error
// box, the modal file dialog, the modal question before clearing codes, a
// dumb cable).
struct WindowServices {
  serial::DeviceProvider* devices = nullptr;
  core::PlatformServices* platform = nullptr;
  ErrorBox* error_box = nullptr;
  FileDialogRunner* file_dialog = nullptr;
  // The cycle timer's waker (empty: the system's most precise one) and the
  // wake-up analysis' delay (empty: a Qt timer).
  DeadlineWakerFactory deadline_wakers;
  ConfirmBox* confirm_box = nullptr;
  LinkKind link = LinkKind::kDumbCable;
};

// The log keeps at most this many displayed rows.
inline constexpr int kLogRowLimit = 700;

// Opens the Values window, as "Values..." in the log's context menu does
// (Ctrl+T opens the line trace, Ctrl+D the Codes window).
inline constexpr const char* kValuesShortcut = "Ctrl+E";

class WindowSession;
class CodesWindow;

// Q_OBJECT here and on each control class of console/: without it Qt takes
// the object for its nearest Qt base, so qobject_cast, findChild<T> and the
// class name that tests and accessibility tools read would all miss ours.
class TForm1 : public QWidget {
  Q_OBJECT

 private:
  // Declared first: the session is built on them, and the public fields
  // below on the session.
  std::unique_ptr<ErrorBox> own_error_box_;
  std::unique_ptr<FileDialogRunner> own_file_dialog_;
  std::unique_ptr<ConfirmBox> own_confirm_box_;
  core::PlatformServices& platform_;
  ErrorBox& error_box_;
  FileDialogRunner& file_dialog_;
  ConfirmBox& confirm_box_;
  QtWindowQueue window_queue_;
  // The session's view of the window: what it reads of the controls, and
  // what it tells them (console/window_adapters.h).
  std::unique_ptr<WindowSession> session_view_;
  serial::TComm32* comm_ = nullptr;  // the serial component of the session's link
  session::Session session_;
  // Whether the ECU is awake and how to ask it, from the wake-ups the
  // session makes; kept from the start, so the Codes window knows of a
  // wake-up made before it opened.
  diag::WakeupTracker tracker_;

 public:
  explicit TForm1(const WindowServices& services, QWidget* parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Component fields, in the designer's order. The serial component is the
  // session's cable's.
  serial::TComm32& Comm321;
  LogMemo* Memo1;
  QPushButton* Button1;  // "OpenPort"
  QPushButton* Button2;  // "Close"
  ListBox* ListBox1;     // requests
  WindowTimer* Timer1;   // cycle timer: the session's polling timer
  QPushButton* Button5;  // "SendC"
  EditLine* Edit1;      // editor line for one request
  QPushButton* Button6;  // ">>"
  SpinEdit* SpinEdit1;   // fast init low time, ms
  SpinEdit* SpinEdit2;   // fast init high time, ms
  QPushButton* Button7;  // "CLS"
  QPushButton* Button8;  // "FastInit+Init"
  SpinEdit* SpinEdit3;   // cyclic interval, ms
  QPushButton* Button9;  // "5Baud"
  QPushButton* Button10; // "Send"
  ListBox* ListBox2;     // replies
  QPushButton* Button4;  // "Load"
  OpenDialog* OpenDialog1;
  QCheckBox* CheckBox1;  // "ChS"
  QLineEdit* AddrECU1;
  QLineEdit* KW1;
  QLineEdit* KW2;
  QLineEdit* InitDiagS;  // start request of the fast init
  QLineEdit* AddrINIT;   // 5-baud address
  SpinEdit* SpinEdit4;   // 5-baud bit time, ms
  SpinEdit* SpinEdit5;   // port number
  StatusBar* StatusBar1;

  // The receive buffers RxRaw and RxHex (Rx.RxRaw, Rx.RxHex): the session's.
  core::ReceiveBuffers& Rx;
  // Whether the last press of "SendC" switched cyclic sending on.
  const bool& CyclicOn;

  // Event handlers, in the designer's order. Sender is the object whose
  // event fired.
  void Button1Click(QObject* Sender);
  void Button2Click(QObject* Sender);
  void Comm321ReceiveData(const void* Buffer, std::uint16_t BufferLength);
  void FormCloseQuery(QObject* Sender, bool& CanClose);
  void jkiuvcf(serial::TComm32& Sender);  // OnBreak
  void Comm321ChangeCTS(serial::TComm32& Sender);
  void Comm321ChangeDSR(serial::TComm32& Sender);
  void Comm321ChangeRing(serial::TComm32& Sender);
  void Comm321ChangeRLSD(serial::TComm32& Sender);
  void Comm321ClearCTS(serial::TComm32& Sender);
  void Comm321ClearDSR(serial::TComm32& Sender);
  void Comm321ClearRing(serial::TComm32& Sender);
  void Comm321ClearRLSD(serial::TComm32& Sender);
  void Comm321CommEvent(serial::TComm32& Sender);
  void Comm321Error(std::uint32_t ErrorCode);
  void Comm321PortShared(const std::string& text);
  void Comm321EventChar(serial::TComm32& Sender);
  void Comm321PERR(serial::TComm32& Sender);
  void Comm321RequestHangup(serial::TComm32& Sender);
  void Comm321RX80FULL(serial::TComm32& Sender);
  void Comm321SetCTS(serial::TComm32& Sender);
  void Comm321SetDSR(serial::TComm32& Sender);
  void Comm321SetRing(serial::TComm32& Sender);
  void Comm321SetRLSD(serial::TComm32& Sender);
  void Comm321TXEMPTY(serial::TComm32& Sender);
  void Button5Click(QObject* Sender);
  void Button6Click(QObject* Sender);
  void ListBox1DblClick(QObject* Sender);
  void Button7Click(QObject* Sender);
  void Button8Click(QObject* Sender);
  void Timer1Timer(QObject* Sender);
  void Button9Click(QObject* Sender);
  void Button10Click(QObject* Sender);
  void Memo1Change(QObject* Sender);
  void Button4Click(QObject* Sender);
  // Key: virtual-key code (console/virtual_keys.h), not changed; Shift not read.
  void ListBox1KeyUp(QObject* Sender, std::uint16_t& Key, Qt::KeyboardModifiers Shift);
  void ListBox1Click(QObject* Sender);

  // Opens the port with the link settings unless it is open; throws
  // serial::ECommsError when the open fails.
  void EnsurePortOpen();
  // One line at the end of the log (bytes as Latin-1 characters).
  void AppendLogLine(const std::string& line);
  // The fast initialisation's wake-up pattern on the open port.
  void FastInitWakeup();
  // The measured phases of the last wake-up pattern (fast init or 5-baud);
  // empty phases before the first. A phase more than 0.5 ms off its set
  // value was also shown in the status bar.
  [[nodiscard]] const init::PatternTiming& LastPatternTiming() const { return session_.LastPatternTiming(); }
  // SendHexCommand with request row `index` (its first 255 characters).
  void SendRequestRow(int index, bool with_checksum);

  // Handles every waiting message of the window thread, then returns.
  void ProcessMessages();
  // Runs `handler`; what it raises goes to the default error box.
  void CallHandler(const std::function<void()>& handler);
  // The default error box for `message` (caption and full stop rule), and
  // `detail` on a second line when there is one.
  void ShowError(const std::string& message, const std::string& detail = {});
  // Status text: what is open, at which rate (the standing text, once any
  // message is taken away).
  void ShowPortOpen();
  // The status bar's standing text, as of now: what the port is doing (open
  // on what, or closed), polling or not, and the ECU asleep after P3 max.
  void ShowStanding();

  // Any control or component of the window by its designer name, nullptr
  // for an unknown name (Comm321 is not a QObject: use the field).
  [[nodiscard]] QObject* Control(const QString& designer_name) const;
  [[nodiscard]] core::PlatformServices& Platform() const { return platform_; }
  // The session the window shows.
  [[nodiscard]] session::Session& Session() { return session_; }

  // The line trace the serial component and the session record into. A
  // wake-up's analysis joins it a moment after the wake-up's handler returns
  // (so the ECU's answer is in), or at the next wake-up or close, whichever
  // comes first.
  [[nodiscard]] trace::LineTraceRecorder& LineTrace() { return session_.LineTrace(); }
  // Opens (or raises) the line trace window: the log's context menu "Line
  // trace..." and Ctrl+T.
  void ShowLineTrace();
  [[nodiscard]] TraceWindow* LineTraceWindow() const { return trace_window_; }
  // Checks the port named by SpinEdit5 and shows the lines in a window of
  // their own: the log's context menu "Check port...". Blocks for the check
  // (about a second on a real port). An open port is not checked.
  void ShowPortCheck();
  // The port and cable check for a port number (app::CheckPortLines); until
  // one is set, the log's context menu offers no "Check port...".
  void SetPortCheck(std::function<std::vector<serial::CheckLine>(int port_number)> check) {
    check_port_ = std::move(check);
  }
  [[nodiscard]] QWidget* PortCheckWindow() const { return port_check_window_; }
  // The system's serial ports (app/) for "Port..." in the log's context
  // menu, which maps the port number to the device chosen; until one is
  // set there is no such entry. From then on the port number's tooltip says
  // which device the number opens. `choice` must outlive the window.
  void SetPortChoice(PortChoice* choice);
  [[nodiscard]] PortChooser* PortChooserOf() const { return port_chooser_; }
  // Opens (or raises) the Codes window (console/codes_window.h): the log's
  // context menu "Codes..." and Ctrl+D.
  void ShowCodes();
  [[nodiscard]] CodesWindow* Codes() const { return codes_window_; }
  // The user's code file (--codes), read when the Codes window opens.
  void SetCodeFile(std::string path) { code_file_ = std::move(path); }
  [[nodiscard]] diag::WakeupTracker& Tracker() { return tracker_; }

  // The decoded values of the session's replies, watched from the first
  // time something shows or logs them (the Values window, the value log);
  // before that nothing is decoded.
  [[nodiscard]] values::ValueWatch& WatchValues();
  // Opens (or raises) the Values window: the log's context menu "Values..."
  // and Ctrl+E.
  void ShowValues();
  [[nodiscard]] ValuesWindow* Values() const { return values_window_; }
  // The CSV value log (--values-csv=FILE, or "Log to CSV..." in the Values
  // window): every decoded value appended as it comes, by the log's own
  // writer thread (values/value_csv.h). Empty, or why the file cannot be
  // written. A write that fails later, or rows left out because the file
  // cannot keep up, is told in the status bar once; a failed write stops the
  // log, polling goes on.
  [[nodiscard]] QString StartValueLog(const QString& path);
  void StopValueLog();
  [[nodiscard]] bool ValueLogging() const { return value_log_.IsOpen(); }
  [[nodiscard]] values::ValueCsvWriter& ValueLog() { return value_log_; }
  // "logging to PATH: N rows", "not logging", or why the log stopped.
  [[nodiscard]] QString ValueLogStatus() const;
  // The window's settings (console/settings_file.h): the port number and the
  // device it opens, the wake-up times and requests, the address, the bit
  // time, the interval and "ChS", as they stand now.
  [[nodiscard]] WindowSettings CurrentSettings() const;
  // Puts `settings` into the controls (and the device mapping through
  // "Port..."'s choice, where numbers map); what it could not apply, for the
  // status bar, empty when all of it went in.
  std::string ApplySettings(const WindowSettings& settings);
  // Reads FILE and applies it whole, or nothing of it: the error ("FILE:
  // line 4: ..."), empty when it was applied. --settings=FILE at start.
  [[nodiscard]] std::string LoadSettings(const std::string& path);
  // The request list's context menu: "Load...", "Save..." (the list as a
  // command file), "Save settings...", "Load settings...".
  void SaveRequestListClick();
  void SaveSettingsClick();
  void LoadSettingsClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class WindowSession;

  // The control whose click runs the wake-up now (5-baud disables it).
  QWidget* wakeup_button_ = nullptr;

  // The status bar (console/tform1_status.cpp): what a wake-up came to, and
  // the watch for the ECU falling asleep.
  void ShowVerdict(const session::WakeupVerdict& verdict);
  void ShowKeyBytesPending();
  void WatchForSleep();
  void TrafficSeen();
  void WakeupEnded();
  core::Time last_wakeup_{};  // when the last wake-up ended, on the platform's clock
  bool ever_opened_ = false;      // the standing text names the port from the first open on
  bool standing_asleep_ = false;  // the standing text says the ECU is asleep
  std::unique_ptr<core::DeadlineWaker> asleep_waker_;

  struct Anchored;
  // The session's link on the services' devices, of the kind they ask for;
  // comm_ keeps sight of its serial component.
  std::unique_ptr<session::Link> MakeLink(const WindowServices& services);
  void CreateControls();
  void BindEvents();
  void ApplyAnchors();

  std::vector<Anchored> anchored_;
  TraceWindow* trace_window_ = nullptr;  // made at first use, a window of its own
  std::function<std::vector<serial::CheckLine>(int)> check_port_;
  QWidget* port_check_window_ = nullptr;  // the last check's lines
  PortChooser* port_chooser_ = nullptr;   // "Port...", once a choice is set
  PortChoice* port_choice_ = nullptr;     // its choice: the device mapping the settings keep
  QString settings_file_;                 // the last settings file saved or loaded
  // The Codes window's wakers, on the window thread (the transaction's and
  // the wait for a wake-up's answer).
  core::DeadlineWakerFactory codes_wakers_;
  CodesWindow* codes_window_ = nullptr;  // made at first use, a window of its own
  std::string code_file_;
  // Before the Values window: it goes first, and takes its listener back.
  std::unique_ptr<values::ValueWatch> value_watch_;
  ValuesWindow* values_window_ = nullptr;  // made at first use, a window of its own
  // What the value log's writer has to tell, on the window thread.
  void ShowValueLogReports();
  values::ValueCsvWriter value_log_;
  int value_log_listener_ = -1;
  QString value_log_error_;
};

// Text of the window's controls as bytes and back: one character per byte
// (Latin-1), so that every byte of a command file survives as one character.
[[nodiscard]] std::string ToBytes(const QString& text);
[[nodiscard]] QString FromBytes(std::string_view bytes);

}  // namespace console
