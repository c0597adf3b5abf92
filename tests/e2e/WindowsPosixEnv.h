// Windows has no setenv/unsetenv; the end-to-end cases set switches the POSIX way before the
// plug-in loads. Force-included into the Windows e2e binary only (tests/e2e/CMakeLists.txt).
#pragma once

#if defined(_WIN32)
#include <stdlib.h>

// The C runtime cannot hold an empty variable: "NAME=" removes it. The switches the cases set
// only have to exist, so an empty value is stored as a single space.
inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    return _putenv_s(name, (value && *value) ? value : " ") == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
#endif
