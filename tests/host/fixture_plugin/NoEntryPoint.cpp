// A shared library that is not a plug-in: it exports something, but not plugMain.
extern "C" __attribute__((visibility("default"))) int okFixtureNotAPlugin() { return 1; }
