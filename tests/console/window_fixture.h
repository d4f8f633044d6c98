#pragma once
// A headless TForm1 for tests: the error box, the file dialog and the
// question before clearing codes are recorders, so no test ever waits on a
// modal window.

#include <QApplication>
#include <QTest>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "console/confirm_box.h"
#include "console/error_box.h"
#include "console/open_dialog.h"
#include "console/tform1.h"
#include "serial/serial_device.h"

namespace console::testing {

// Names no device at all; remembers which names were asked for.
class NoDevices : public serial::DeviceProvider {
 public:
  std::unique_ptr<serial::SerialDevice> DeviceFor(std::string_view comm_port) override {
    std::lock_guard lock(mutex);
    asked.emplace_back(comm_port);
    return nullptr;
  }
  std::mutex mutex;
  std::vector<std::string> asked;
};

// Answers the question before clearing codes as scripted (no, once the
// answers run out) and keeps what it was asked.
class ScriptedConfirmBox : public ConfirmBox {
 public:
  bool Confirm(QWidget* /*parent*/, const QString& title, const QString& text) override {
    asked.push_back(title + QLatin1Char('\n') + text);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<bool> answers;
  std::vector<QString> asked;
};

// The window over `devices`, shown (so that the log is laid out at its real
// width) and with recorders in place of the modal boxes.
class WindowFixture {
 public:
  explicit WindowFixture(serial::DeviceProvider& devices, core::PlatformServices* platform = nullptr,
                         DeadlineWakerFactory deadline_wakers = {}, LinkKind link = LinkKind::kDumbCable) {
    WindowServices services;
    services.devices = &devices;
    services.link = link;
    services.platform = platform;
    services.deadline_wakers = std::move(deadline_wakers);
    services.error_box = &errors;
    services.file_dialog = &dialog;
    services.confirm_box = &confirm;
    form = std::make_unique<TForm1>(services);
    form->show();
    (void)QTest::qWaitForWindowExposed(form.get());
  }

  [[nodiscard]] std::vector<QString> ErrorTexts() const {
    std::vector<QString> texts;
    for (const auto& shown : errors.shown) texts.push_back(shown.text);
    return texts;
  }

  RecordingErrorBox errors;
  ScriptedFileDialog dialog;
  ScriptedConfirmBox confirm;
  std::unique_ptr<TForm1> form;
};

}  // namespace console::testing
