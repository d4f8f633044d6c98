#include "console/tform1.h"

namespace console {

void TForm1::Button5Click(QObject* /*Sender*/) {}

void TForm1::Timer1Timer(QObject* /*Sender*/) {}

}  // namespace console
