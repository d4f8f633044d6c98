#include "console/message_pump.h"

#include <QCoreApplication>

namespace console {

void ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace console
