#include <dlfcn.h>

#include "host/DynamicLibrary.h"

namespace host::platform {

void* openLibrary(const std::string& path, std::string& error) {
    dlerror();
    // RTLD_LOCAL: the plug-in's symbols must not satisfy anything else loaded later (two
    // plug-ins built from the same SDK export the same names). RTLD_NOW: a missing symbol is
    // reported here, not as a crash in the middle of a frame.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = why ? why : "unknown dlopen failure";
    }
    return handle;
}

void* findSymbol(void* library, const char* name) {
    dlerror();
    return dlsym(library, name);
}

void closeLibrary(void* library) {
    if (library) dlclose(library);
}

}  // namespace host::platform
