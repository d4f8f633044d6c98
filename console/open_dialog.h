#pragma once
// The file-open dialog of the window (OpenDialog1): a file name remembered
// between runs of the dialog and a filter written as "Name|patterns|..."
// pairs. Running it goes through a seam, so tests answer it without a modal
// window.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <optional>
#include <vector>

namespace console {

// What the dialog is asked to show.
struct FileDialogRequest {
  QString file_name;        // where it starts; may be empty
  QStringList name_filters;  // e.g. "ECU file (*.ecu)", "ALL (*)"
  int filter_index = 0;     // 0-based, the choice active at start
  QString title;            // empty: the style's own
  bool save = false;        // a file to write (asks before replacing one)
};

// What the operator confirmed: the file (which need not exist) and the
// filter chosen at the end (0-based).
struct FileDialogChoice {
  QString file;
  int filter_index = 0;
};

// Qt's own file dialog, modal, resizable, any file name accepted; while it
// runs, the history and folders it keeps go to a private folder that is
// removed afterwards, so the user's QtProject.conf is never written.
// Nothing when the operator cancelled.
[[nodiscard]] std::optional<FileDialogChoice> RunFileDialog(QWidget* parent, const FileDialogRequest& request);

class FileDialogRunner {
 public:
  virtual ~FileDialogRunner() = default;
  // Runs the dialog modally; the confirmed file (which need not exist), or
  // nothing when the operator cancelled.
  virtual std::optional<QString> Run(QWidget* parent, const FileDialogRequest& request) = 0;
};

// The real dialog (RunFileDialog).
class ModalFileDialogRunner : public FileDialogRunner {
 public:
  std::optional<QString> Run(QWidget* parent, const FileDialogRequest& request) override;
};

// Test stand-in: records each request and gives the scripted answers in
// order (cancel once they run out).
class ScriptedFileDialog : public FileDialogRunner {
 public:
  std::optional<QString> Run(QWidget* parent, const FileDialogRequest& request) override;
  std::deque<std::optional<QString>> answers;
  std::vector<FileDialogRequest> requests;
};

// "ECU file|*.ecu|ALL|*.*" -> "ECU file (*.ecu)", "ALL (*)": "*.*" stands for
// every file, and several patterns are separated by ";".
[[nodiscard]] QStringList NameFiltersOf(const QString& filter);

class OpenDialog : public QObject {
  Q_OBJECT

 public:
  OpenDialog(FileDialogRunner& runner, QWidget* parent_window);

  QString FileName;
  QString Filter;
  int FilterIndex = 1;  // 1-based, as the filter's choices are counted

  // Runs the dialog from FileName; true when the operator confirmed a file,
  // which FileName then holds.
  [[nodiscard]] bool Execute();

 private:
  FileDialogRunner& runner_;
  QWidget* parent_window_;
};

}  // namespace console
