#include "app/system_console.h"

namespace app {

void UseParentConsole() {}

}  // namespace app
