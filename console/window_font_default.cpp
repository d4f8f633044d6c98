#include "console/window_font.h"

namespace console {

// MS Sans Serif is not on Linux: the nearest is a plain sans-serif face of
// the same pixel height.
QFont WindowFont() {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

}  // namespace console
