#include <QFontDatabase>
#include <QStringList>

#include "console/window_font.h"

namespace console {

// "Sans Serif" names no Windows face, and Windows (Wine above all) then
// falls back to a serif bitmap font wider than the layout, which clips
// "OpenPort" and "FastInit+Init". Microsoft Sans Serif is MS Sans Serif's
// outline twin with its metrics (Wine ships an outline "MS Sans Serif" of its
// own, Windows only the bitmap one, so that name comes second); Tahoma (what "MS Shell Dlg 2" maps to, and
// what Wine ships) has nearly the same at 8 pt; Segoe UI is on every Windows
// since Vista.
QFont WindowFont() {
  const QStringList faces = {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("MS Sans Serif"), QStringLiteral("Tahoma"),
                             QStringLiteral("MS Shell Dlg 2"), QStringLiteral("Segoe UI")};
  QString chosen = QStringLiteral("MS Shell Dlg 2");
  for (const QString& face : faces) {
    if (QFontDatabase::hasFamily(face)) {
      chosen = face;
      break;
    }
  }
  QFont font(chosen);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

}  // namespace console
