#include "app/system_console.h"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <iostream>

namespace app {

void UseParentConsole() {
  // Output already going somewhere (a pipe, a file, Wine's terminal) stays.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from the desktop
  FILE* stream = nullptr;
  (void)freopen_s(&stream, "CONOUT$", "w", stdout);
  (void)freopen_s(&stream, "CONOUT$", "w", stderr);
  std::cout.clear();
  std::cerr.clear();
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace app
