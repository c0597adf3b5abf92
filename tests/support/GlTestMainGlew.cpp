// main() of GL test binaries that run plug-in code directly: that code calls GL through GLEW,
// which is initialised once the shared context is current.
#include <gtest/gtest.h>

#include "gl/DrawCheck.h"
#include "gl/GlewInit.h"
#include "tests/support/GlTestEnvironment.h"

namespace {

bool initGlew(std::string& error) {
    if (!gl::initGlewOnce()) {
        error = "GLEW found no core OpenGL entry points in the context";
        return false;
    }
    // Every pass draw of the code under test meets the strict-driver check; a fault fails the
    // running case with the pass's name.
    gl::setDrawFaultHandler([](const char* pass, const std::string& faults) {
        ADD_FAILURE() << "strict-driver check, pass \"" << pass << "\": " << faults;
    });
    return true;
}

}  // namespace

int main(int argc, char** argv) { return tests::support::runGlTestMain(argc, argv, &initGlew); }
