#include "console/tform1.h"

namespace console {

void TForm1::Button8Click(QObject* /*Sender*/) {}

void TForm1::FastInitWakeup() {}

void TForm1::Button9Click(QObject* /*Sender*/) {}

}  // namespace console
