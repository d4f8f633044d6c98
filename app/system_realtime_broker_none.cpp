#include "app/system_realtime_broker.h"

namespace app {

// Windows raises a thread's priority without any privilege
// (core/win32_platform_services.cpp); elsewhere none is known.
std::unique_ptr<core::RealtimeBroker> MakeSystemRealtimeBroker() { return nullptr; }

struct WindowlessRealtimeBroker::Parts {};

WindowlessRealtimeBroker::WindowlessRealtimeBroker(int& /*argc*/, char** /*argv*/) {}

WindowlessRealtimeBroker::~WindowlessRealtimeBroker() = default;

}  // namespace app
