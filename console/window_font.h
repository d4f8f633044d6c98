#pragma once
// The window's font: the layout was drawn for an 8 pt (11 px at 96 dpi)
// dialog face with the metrics of MS Sans Serif. One file per system, chosen
// by CMake: window_font_win32.cpp picks a face Windows (or Wine) has with
// those metrics; window_font_default.cpp a plain sans-serif face of the same
// pixel height.

#include <QFont>

namespace console {

[[nodiscard]] QFont WindowFont();

}  // namespace console
