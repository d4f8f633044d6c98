#include <clocale>
#include <optional>
#include <string>

#include <QCoreApplication>

#include "app/realtime_kit.h"
#include "app/system_realtime_broker.h"

namespace app {

std::unique_ptr<core::RealtimeBroker> MakeSystemRealtimeBroker() { return std::make_unique<RealtimeKit>(); }

// Declared in the order they are made: the broker is unset first, and the
// client ends (its connection closed) while the application still exists.
struct WindowlessRealtimeBroker::Parts {
  std::unique_ptr<QCoreApplication> application;
  std::unique_ptr<core::RealtimeBroker> broker;
  std::optional<core::ScopedRealtimeBroker> in_use;
};

WindowlessRealtimeBroker::WindowlessRealtimeBroker(int& argc, char** argv) : parts_(std::make_unique<Parts>()) {
  if (QCoreApplication::instance() == nullptr) {
    // Qt sets the locale from the environment; a run without a window
    // prints its figures in the C library's locale as it found it.
    const char* current = std::setlocale(LC_ALL, nullptr);
    const std::string locale = current != nullptr ? current : "C";
    parts_->application = std::make_unique<QCoreApplication>(argc, argv);
    (void)std::setlocale(LC_ALL, locale.c_str());  // the name came from setlocale itself
  }
  parts_->broker = MakeSystemRealtimeBroker();
  parts_->in_use.emplace(parts_->broker.get());
}

WindowlessRealtimeBroker::~WindowlessRealtimeBroker() = default;

}  // namespace app
