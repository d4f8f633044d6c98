// A core file that reaches up into the window: the include check refuses it.
#include "core/byte_string.h"
#include "console/tform1.h"
