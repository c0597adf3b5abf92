#!/usr/bin/env bash
# Cross-compiles the Windows-only platform sources and the platform-neutral diagnostics with
# mingw-w64, so Windows code cannot rot while CI runs on Linux. Compile only: nothing is linked
# or run here.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
if ! command -v "$CXX" >/dev/null 2>&1; then
  echo "check-windows-compile: $CXX not found (Debian package g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
sources=(fx/diag/UserFolders_win32.cpp fx/diag/UserFolders.cpp fx/diag/PerfLog.cpp)
for src in "${sources[@]}"; do
  echo "check-windows-compile: $src"
  "$CXX" -std=c++17 -Wall -Wextra -Werror -I. -c "$src" -o "$out/$(basename "$src").o"
done
