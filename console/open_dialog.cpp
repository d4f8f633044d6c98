#include "console/open_dialog.h"

#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace console {

namespace {

// Qt's file dialog keeps its history, last folder and column widths in the
// user's QtProject.conf, written when it closes and read back when the next
// one opens. The tester keeps nothing between runs: while a dialog lives,
// the user's settings of every Qt program in this process go to a private
// folder, removed afterwards.
class PrivateUserSettings {
 public:
  PrivateUserSettings() {
    // Should no temporary folder be made, a path that cannot be created:
    // the dialog's writes then fail quietly.
    const QString folder = folder_.isValid() ? folder_.path() : QStringLiteral("/dev/null/kline-tester");
    SetUserPath(folder);
  }
  ~PrivateUserSettings() { SetUserPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)); }
  PrivateUserSettings(const PrivateUserSettings&) = delete;
  PrivateUserSettings& operator=(const PrivateUserSettings&) = delete;

 private:
  static void SetUserPath(const QString& path) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
  }
  QTemporaryDir folder_;
};

}  // namespace

std::optional<FileDialogChoice> RunFileDialog(QWidget* parent, const FileDialogRequest& request) {
  const PrivateUserSettings settings;  // outlives the dialog, which writes them as it goes
  QFileDialog dialog(parent);
  // Qt's own dialog, not the desktop's: a desktop dialog keeps a list of
  // recently chosen files of its own.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!request.title.isEmpty()) dialog.setWindowTitle(request.title);
  dialog.setNameFilters(request.name_filters);
  if (request.filter_index >= 0 && request.filter_index < request.name_filters.size()) {
    dialog.selectNameFilter(request.name_filters.at(request.filter_index));
  }
  if (!request.file_name.isEmpty()) dialog.selectFile(request.file_name);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  const auto filter = static_cast<int>(request.name_filters.indexOf(dialog.selectedNameFilter()));
  return FileDialogChoice{chosen.front(), filter < 0 ? 0 : filter};
}

std::optional<QString> ModalFileDialogRunner::Run(QWidget* parent, const FileDialogRequest& request) {
  std::optional<FileDialogChoice> choice = RunFileDialog(parent, request);
  if (!choice) return std::nullopt;
  return choice->file;
}

std::optional<QString> ScriptedFileDialog::Run(QWidget* /*parent*/, const FileDialogRequest& request) {
  requests.push_back(request);
  if (answers.empty()) return std::nullopt;
  // The text is taken out on its own: copying the optional whole made GCC's
  // optimiser warn about a QString it thought uninitialised.
  const bool cancelled = !answers.front().has_value();
  QString chosen = cancelled ? QString() : *answers.front();
  answers.pop_front();
  if (cancelled) return std::nullopt;
  return chosen;
}

QStringList NameFiltersOf(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts.at(i + 1).split(u';', Qt::SkipEmptyParts);
    for (QString& pattern : patterns) {
      pattern = pattern.trimmed();
      if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");
    }
    filters.push_back(parts.at(i) + QStringLiteral(" (") + patterns.join(u' ') + u')');
  }
  return filters;
}

OpenDialog::OpenDialog(FileDialogRunner& runner, QWidget* parent_window)
    : QObject(parent_window), runner_(runner), parent_window_(parent_window) {}

bool OpenDialog::Execute() {
  FileDialogRequest request;
  request.file_name = FileName;
  request.name_filters = NameFiltersOf(Filter);
  request.filter_index = FilterIndex - 1;
  const std::optional<QString> chosen = runner_.Run(parent_window_, request);
  if (!chosen) return false;
  FileName = *chosen;
  return true;
}

}  // namespace console
