#pragma once
// The system's broker of real-time scheduling for the wake-up patterns, asked
// when the kernel refuses the process the priority itself: RealtimeKit on
// Linux (app/realtime_kit.h), none elsewhere. One file per system, chosen by
// CMake.

#include <memory>

#include "core/realtime_broker.h"

namespace app {

// Null where the system has none. Make it after the QApplication.
[[nodiscard]] std::unique_ptr<core::RealtimeBroker> MakeSystemRealtimeBroker();

// The system's broker set for the lifetime of a run without a window
// (--batch, --read-codes, --clear-codes, --identify), whose wake-ups need it
// as much as the window's. The bus client needs a Qt application object (its
// answer thread and the bus's own run Qt event loops): where none exists yet
// it makes a QCoreApplication, which needs no display, and keeps the C
// library's locale as it was, so that what the run prints stays the same.
// The run's own loop stays the headless one; the application's is never run.
// Nothing where the system has no broker.
class WindowlessRealtimeBroker {
 public:
  // `argc` and `argv` must outlive this object (Qt keeps them).
  WindowlessRealtimeBroker(int& argc, char** argv);
  ~WindowlessRealtimeBroker();
  WindowlessRealtimeBroker(const WindowlessRealtimeBroker&) = delete;
  WindowlessRealtimeBroker& operator=(const WindowlessRealtimeBroker&) = delete;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace app
