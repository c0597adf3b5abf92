// main() of GL test binaries that reach GL only through the host library (no GL loader).
#include "tests/support/GlTestEnvironment.h"

int main(int argc, char** argv) { return tests::support::runGlTestMain(argc, argv, nullptr); }
