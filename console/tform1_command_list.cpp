// The request list by hand: loading command files, the editor line, the
// Insert and Delete keys, and sending the selected row once.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "console/command_file.h"
#include "console/tform1.h"
#include "console/virtual_keys.h"

namespace console {

// A send takes at most the first 255 characters of a row.
void TForm1::SendRequestRow(int index, bool with_checksum) { (void)session_.SendRequestRow(index, with_checksum); }

void TForm1::Button4Click(QObject* /*Sender*/) {
  if (OpenDialog1->FileName.isEmpty()) {
    OpenDialog1->FileName = QFile::decodeName(
        PresetCommandFilePath(QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString()).c_str());
  }
  if (OpenDialog1->Execute()) {
    // Read the whole file before touching the list: a file that cannot be
    // read leaves both lists as they were.
    const QString name = QFileInfo(OpenDialog1->FileName).absoluteFilePath();
    CommandText loaded = ReadCommandText(QFile::encodeName(name).toStdString());
    ListBox1->SetLoadedRows(std::move(loaded.text), std::move(loaded.row_starts));
  }
  // Confirmed or cancelled, every reply row starts again as its request
  // (the same rows, held once).
  ListBox2->CopyRowsOf(*ListBox1);
}

void TForm1::ListBox1KeyUp(QObject* /*Sender*/, std::uint16_t& Key, Qt::KeyboardModifiers /*Shift*/) {
  if (Key == kVkDelete) {
    const int selected = ListBox1->ItemIndex();
    if (selected >= 0) ListBox1->DeleteRow(selected);
  } else if (Key == kVkInsert) {
    ListBox1->AppendRow(QString());
  }
}

void TForm1::ListBox1Click(QObject* /*Sender*/) {
  const int selected = ListBox1->ItemIndex();
  if (selected >= 0) Edit1->SetText(ListBox1->Row(selected));
}

void TForm1::Button6Click(QObject* /*Sender*/) {
  const int selected = ListBox1->ItemIndex();
  if (selected >= 0) ListBox1->SetRow(selected, Edit1->Text());
  else ListBox1->AppendRow(Edit1->Text());
}

void TForm1::Button10Click(QObject* /*Sender*/) {
  const int selected = ListBox1->ItemIndex();
  if (selected >= 0) {
    SendRequestRow(selected, CheckBox1->isChecked());
  } else {
    // Nothing to send: say why, rather than nothing at all.
    StatusBar1->ShowMessage(QStringLiteral("Send: no row selected: select a request in the list first"),
                            std::chrono::seconds(6));
  }
}

// The double-click always appends the checksum, whatever "ChS" shows.
void TForm1::ListBox1DblClick(QObject* /*Sender*/) {
  const int selected = ListBox1->ItemIndex();
  if (selected >= 0) SendRequestRow(selected, true);
}

}  // namespace console
