# Cross-build for Windows x64 with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix). The posix
# thread model is the one with std::mutex and std::call_once; -static puts libstdc++, libgcc and
# winpthread inside every .dll and .exe, so a plug-in needs no runtime files beside it.
#
# Extra prefixes to search (static GLEW, GoogleTest built for Windows) come from OK_WIN_DEPS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OK_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${OK_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${OK_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

set(OK_WIN_DEPS_PREFIX "" CACHE PATH "Prefix holding GLEW and GoogleTest built for Windows")
set(CMAKE_FIND_ROOT_PATH /usr/${OK_MINGW_TRIPLE} ${OK_WIN_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
