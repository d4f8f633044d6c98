#include "console/open_dialog.h"

#include <QFileDialog>

namespace console {

std::optional<QString> ModalFileDialogRunner::Run(QWidget* parent, const FileDialogRequest& request) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(request.name_filters);
  if (request.filter_index >= 0 && request.filter_index < request.name_filters.size()) {
    dialog.selectNameFilter(request.name_filters.at(request.filter_index));
  }
  if (!request.file_name.isEmpty()) dialog.selectFile(request.file_name);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.front();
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
  const FileDialogRequest request{FileName, NameFiltersOf(Filter), FilterIndex - 1};
  const std::optional<QString> chosen = runner_.Run(parent_window_, request);
  if (!chosen) return false;
  FileName = *chosen;
  return true;
}

}  // namespace console
