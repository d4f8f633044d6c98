#include "core/clock.h"

namespace core {
namespace {

class Steady final : public MonotonicClock {
 public:
  [[nodiscard]] Time Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const MonotonicClock& SteadyClock() {
  static const Steady clock;
  return clock;
}

}  // namespace core
