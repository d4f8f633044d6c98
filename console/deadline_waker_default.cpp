#include "console/deadline_waker.h"

namespace console {

std::unique_ptr<DeadlineWaker> MakeDeadlineWaker(QObject* parent) { return MakeQtDeadlineWaker(parent); }

}  // namespace console
