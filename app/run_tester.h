#pragma once
// The whole program behind main(): the command line, then the window and its
// message loop. A library function so that other programs (the bench's probe)
// run exactly what the tester runs.

namespace app {

// Returns the program's exit code: 0, or 2 for a bad command line.
[[nodiscard]] int RunTester(int argc, char** argv);

}  // namespace app
