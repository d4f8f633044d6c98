#pragma once
// The Codes window: the ECU's trouble codes read and cleared and its
// identity read with one click each, on the main window's session, and the
// result as a table that is saved as text or CSV, a report for the car's
// owner. It opens from the log's context menu ("Codes...") and with Ctrl+D,
// so the main window's layout stays as it is.
//
// Every request goes out through the session, so the log, the reply row and
// the line trace show it as any other (diag/transaction.h). The protocol and
// the addresses come from the last wake-up (diag/wakeup_tracker.h); when the
// ECU is not awake, the window says why and offers the wake-up as the
// operator makes it by hand: its buttons click the main window's
// "FastInit+Init" and "5Baud", with the main window's settings, and the job
// asked for runs once the ECU has answered. Clearing asks the operator
// first (ConfirmBox) what it erases.
//
// Window thread only. The jobs run on the window's message loop: nothing
// here blocks while the ECU is asked.

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "console/confirm_box.h"
#include "console/open_dialog.h"
#include "core/deadline_waker.h"
#include "decode/code_descriptions.h"
#include "diag/jobs.h"
#include "diag/report.h"
#include "diag/transaction.h"
#include "diag/wakeup_tracker.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace console {

class TForm1;

class CodesWindow : public QWidget {
  Q_OBJECT

 public:
  // `wakers` make the window thread's deadline wakers (two: the
  // transaction's and the wait for a wake-up's answer).
  CodesWindow(TForm1& form, diag::WakeupTracker& tracker, ConfirmBox& confirm, FileDialogRunner& files,
              const core::DeadlineWakerFactory& wakers);
  ~CodesWindow() override;
  CodesWindow(const CodesWindow&) = delete;
  CodesWindow& operator=(const CodesWindow&) = delete;

  // "Read codes", "Clear codes" (after the confirmation), "Identify": runs
  // the job now when the ECU is awake, after the wake-up the window offers
  // when it is not.
  void Run(diag::JobKind kind);
  // "Save...": the report as text, or as CSV for a name ending in .csv.
  void Save();
  // "Code file...": a CSV file of code,description lines for the codes.
  void ChooseCodeFile();
  // Loads the code file at `path`; empty, or why it could not be read.
  [[nodiscard]] std::string LoadCodeFile(const std::string& path);

  [[nodiscard]] bool Busy() const { return run_->Busy(); }
  // The link's state into LinkLabel: how the ECU is asked, or why not.
  void ShowLinkState();
  [[nodiscard]] const std::optional<diag::Report>& LastReport() const { return report_; }

  QPushButton* ReadButton;
  QPushButton* ClearButton;
  QPushButton* IdentifyButton;
  QPushButton* SaveButton;
  QPushButton* CodeFileButton;
  QLabel* LinkLabel;  // how the ECU is asked, or why it is not awake
  QWidget* WakeBar;   // shown while a job waits for the ECU to be woken
  QLabel* WakeText;
  QPushButton* FastInitButton;  // the main window's "FastInit+Init"
  QPushButton* FiveBaudButton;  // the main window's "5Baud"
  QTableWidget* Table;          // item, value, status, description
  QLabel* StatusLabel;          // what goes on, how it went

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Begin(diag::JobKind kind);
  void Wake(bool fast);
  // Looks again at the ECU's state until a fast init's answer is in.
  void AwaitAwake();
  void Show(const diag::Report& report);
  void SetBusy(bool busy);

  TForm1& form_;
  diag::WakeupTracker& tracker_;
  ConfirmBox& confirm_;
  FileDialogRunner& files_;
  std::unique_ptr<diag::Transaction> transaction_;
  std::unique_ptr<diag::JobRun> run_;
  std::unique_ptr<core::DeadlineWaker> wake_waiter_;
  std::optional<diag::JobKind> waiting_;  // the job asked for, waiting for the ECU
  std::optional<decode::CodeDescriptions> descriptions_;
  std::optional<diag::Report> report_;
  QString save_name_;
};

}  // namespace console
