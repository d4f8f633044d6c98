#include "console/tform1.h"

namespace console {

void TForm1::Button4Click(QObject* /*Sender*/) {}

void TForm1::ListBox1KeyUp(QObject* /*Sender*/, std::uint16_t& /*Key*/, Qt::KeyboardModifiers /*Shift*/) {}

void TForm1::ListBox1Click(QObject* /*Sender*/) {}

void TForm1::Button6Click(QObject* /*Sender*/) {}

void TForm1::Button10Click(QObject* /*Sender*/) {}

void TForm1::ListBox1DblClick(QObject* /*Sender*/) {}

}  // namespace console
