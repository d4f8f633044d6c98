#pragma once
// Where the program's own text (--help, a refused argument, the demo's rows)
// goes. One file per system: system_console_posix.cpp (the terminal it was
// started from, as it is) and system_console_win32.cpp.

namespace app {

// A Windows window program has no console of its own: when started from a
// console window without redirected output, write to that one. Elsewhere,
// and when started from the desktop or with redirected output, nothing
// changes. Call first thing in main.
void UseParentConsole();

// Standard error is a terminal (a console window), where a progress bar can
// redraw itself; not a pipe or a file.
[[nodiscard]] bool StandardErrorIsTerminal();

}  // namespace app
