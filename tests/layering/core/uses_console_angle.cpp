// A core file that reaches the window with an angle include; the standard
// library's own angle includes pass.
#include <vector>
#include <console/tform1.h>
