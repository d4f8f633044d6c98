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

}  // namespace app
