#include "console/qt_window_queue.h"

#include <QMetaObject>

namespace console {

void QtWindowQueue::Post(std::function<void()> work) {
  QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

}  // namespace console
