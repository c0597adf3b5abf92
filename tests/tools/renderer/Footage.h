// Where the tests find real footage (scripts/footage.sh unpacks it from Debian packages).
#pragma once

#include <cstdlib>
#include <string>

namespace tests::tools_support {

// OK_FOOTAGE_DIR when set, the build's default folder otherwise.
inline std::string footagePath(const std::string& name) {
    const char* dir = std::getenv("OK_FOOTAGE_DIR");
    return std::string(dir && *dir ? dir : OK_FOOTAGE_DEFAULT) + "/" + name;
}

}  // namespace tests::tools_support
