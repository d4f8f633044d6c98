// kline-tester: the K-line ECU tester's window.
#include "app/run_tester.h"

int main(int argc, char** argv) { return app::RunTester(argc, argv); }
