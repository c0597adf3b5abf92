// main() of GL test binaries that run plug-in code directly: that code calls GL through GLEW,
// which is initialised once the shared context is current.
#include "gl/GlewInit.h"
#include "tests/support/GlTestEnvironment.h"

namespace {

bool initGlew(std::string& error) {
    if (gl::initGlewOnce()) return true;
    error = "GLEW found no core OpenGL entry points in the context";
    return false;
}

}  // namespace

int main(int argc, char** argv) { return tests::support::runGlTestMain(argc, argv, &initGlew); }
