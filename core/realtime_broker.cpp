#include "core/realtime_broker.h"

#include <atomic>

namespace core {
namespace {

std::atomic<RealtimeBroker*> broker{nullptr};

}  // namespace

void SetRealtimeBroker(RealtimeBroker* new_broker) { broker.store(new_broker, std::memory_order_release); }

RealtimeBroker* CurrentRealtimeBroker() { return broker.load(std::memory_order_acquire); }

}  // namespace core
