#include "app/realtime_kit.h"
#include "app/system_realtime_broker.h"

namespace app {

std::unique_ptr<core::RealtimeBroker> MakeSystemRealtimeBroker() { return std::make_unique<RealtimeKit>(); }

}  // namespace app
