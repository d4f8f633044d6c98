#include "app/system_console.h"

#include <unistd.h>

namespace app {

void UseParentConsole() {}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace app
