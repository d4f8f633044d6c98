// What the window keeps when the operator asks it to: the request list as a
// command file ("Save..." beside "Load"), and the window's settings as a
// small text file ("Save settings...", "Load settings...", --settings=FILE),
// all from the request list's context menu. Nothing is kept unasked: the
// window starts with its own values.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "console/command_file.h"
#include "console/settings_file.h"
#include "console/tform1.h"

namespace console {
namespace {

const QString kSettingsFilter = QStringLiteral("Settings|*.settings|ALL|*.*");
const QString kSettingsFileName = QStringLiteral("kline-tester.settings");

std::string Path(const QString& name) { return QFile::encodeName(name).toStdString(); }

// A name typed without an extension gets the filter's.
QString WithSuffix(const QString& name, const QString& suffix) {
  return QFileInfo(name).suffix().isEmpty() ? name + suffix : name;
}

}  // namespace

WindowSettings TForm1::CurrentSettings() const {
  WindowSettings s;
  s.port = SpinEdit5->Value();
  // The device the port number opens, where numbers map to devices.
  if (port_choice_ != nullptr && port_choice_->Maps()) {
    const std::string device = port_choice_->DeviceOf(SpinEdit5->Value());
    if (!device.empty()) s.devices[SpinEdit5->Value()] = device;
  }
  s.fast_init_low_ms = SpinEdit1->Value();
  s.fast_init_high_ms = SpinEdit2->Value();
  s.start_request = ToBytes(InitDiagS->text());
  s.five_baud_address = ToBytes(AddrINIT->text());
  s.five_baud_bit_ms = SpinEdit4->Value();
  s.interval_ms = SpinEdit3->Value();
  s.checksum = CheckBox1->isChecked();
  return s;
}

std::string TForm1::ApplySettings(const WindowSettings& s) {
  std::string notes;
  if (!s.devices.empty()) {
    if (port_choice_ == nullptr) {
      notes = "its devices are left out: this window maps no port numbers (every port opens the simulated line)";
    } else if (!port_choice_->Maps()) {
      notes = "its devices are left out: here port N is COMN itself";
    } else {
      for (const auto& [number, device] : s.devices) {
        if (const core::Result<void> kept = port_choice_->Map(number, device); !kept.ok()) {
          notes = "port " + std::to_string(number) + " opens " + device + ", not kept: " + kept.error().message;
        }
      }
    }
  }
  if (s.port) SpinEdit5->SetValue(*s.port);
  if (s.fast_init_low_ms) SpinEdit1->SetValue(*s.fast_init_low_ms);
  if (s.fast_init_high_ms) SpinEdit2->SetValue(*s.fast_init_high_ms);
  if (s.start_request) InitDiagS->setText(FromBytes(*s.start_request));
  if (s.five_baud_address) AddrINIT->setText(FromBytes(*s.five_baud_address));
  if (s.five_baud_bit_ms) SpinEdit4->SetValue(*s.five_baud_bit_ms);
  if (s.interval_ms) SpinEdit3->SetValue(*s.interval_ms);
  if (s.checksum) CheckBox1->setChecked(*s.checksum);
  return notes;
}

std::string TForm1::LoadSettings(const std::string& path) {
  const core::Result<WindowSettings> loaded = LoadSettingsFile(path);
  if (!loaded.ok()) return loaded.error().message;
  const std::string notes = ApplySettings(loaded.value());
  settings_file_ = QFile::decodeName(path.c_str());
  StatusBar1->SetPanelText(QStringLiteral("Settings loaded from ") + settings_file_ +
                           (notes.empty() ? QString() : QStringLiteral("; ") + FromBytes(notes)));
  return {};
}

void TForm1::SaveRequestListClick() {
  FileDialogRequest request;
  request.file_name =
      OpenDialog1->FileName.isEmpty()
          ? QFile::decodeName(PresetCommandFilePath(Path(QCoreApplication::applicationDirPath())).c_str())
          : OpenDialog1->FileName;
  request.name_filters = NameFiltersOf(OpenDialog1->Filter);
  request.title = QStringLiteral("Save the request list");
  request.save = true;
  const std::optional<QString> chosen = file_dialog_.Run(this, request);
  if (!chosen) return;
  const QString name = WithSuffix(*chosen, QStringLiteral(".ecu"));
  std::vector<std::string> rows;
  rows.reserve(static_cast<std::size_t>(ListBox1->Count()));
  for (int i = 0; i < ListBox1->Count(); ++i) rows.push_back(ToBytes(ListBox1->Row(i)));
  if (const core::Result<void> saved = SaveCommandFile(Path(name), rows); !saved.ok()) {
    ShowError("Cannot save file " + ToBytes(name), saved.error().message);
    return;
  }
  // The next "Load" starts from it.
  OpenDialog1->FileName = name;
  StatusBar1->SetPanelText(QStringLiteral("Request list saved: %1 (%2 rows)").arg(name).arg(ListBox1->Count()));
}

void TForm1::SaveSettingsClick() {
  FileDialogRequest request;
  request.file_name = settings_file_.isEmpty() ? kSettingsFileName : settings_file_;
  request.name_filters = NameFiltersOf(kSettingsFilter);
  request.title = QStringLiteral("Save settings");
  request.save = true;
  const std::optional<QString> chosen = file_dialog_.Run(this, request);
  if (!chosen) return;
  const QString name = WithSuffix(*chosen, QStringLiteral(".settings"));
  if (const core::Result<void> saved = SaveSettingsFile(Path(name), CurrentSettings()); !saved.ok()) {
    ShowError("Cannot save settings to " + ToBytes(name), saved.error().message);
    return;
  }
  settings_file_ = name;
  StatusBar1->SetPanelText(QStringLiteral("Settings saved to ") + name);
}

void TForm1::LoadSettingsClick() {
  FileDialogRequest request;
  request.file_name = settings_file_;
  request.name_filters = NameFiltersOf(kSettingsFilter);
  request.title = QStringLiteral("Load settings");
  const std::optional<QString> chosen = file_dialog_.Run(this, request);
  if (!chosen) return;
  // A file that does not read whole changes nothing.
  if (const std::string error = LoadSettings(Path(*chosen)); !error.empty()) ShowError("Cannot load settings", error);
}

}  // namespace console
