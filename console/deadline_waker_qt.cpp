#include <QTimer>
#include <algorithm>
#include <limits>

#include "console/deadline_waker.h"

namespace console {
namespace {

class QtDeadlineWaker final : public DeadlineWaker {
 public:
  explicit QtDeadlineWaker(QObject* parent) : timer_(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // A whole-millisecond wait may end a fraction early: wait the rest.
      if (Clock::now() < deadline_) {
        Arm();
        return;
      }
      if (OnWake) OnWake();
    });
  }

  void WakeAt(Clock::time_point deadline) override {
    deadline_ = deadline;
    Arm();
  }
  void Cancel() override { timer_.stop(); }

 private:
  void Arm() {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    timer_.start(static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max())));
  }

  QTimer timer_;
  Clock::time_point deadline_;
};

}  // namespace

std::unique_ptr<DeadlineWaker> MakeQtDeadlineWaker(QObject* parent) {
  return std::make_unique<QtDeadlineWaker>(parent);
}

}  // namespace console
