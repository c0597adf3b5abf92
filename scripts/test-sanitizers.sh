#!/usr/bin/env bash
# Builds and runs the unit, GL and end-to-end suites under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan), then the threaded host-call test under
# ThreadSanitizer (build-tsan). Any report stops the run with a non-zero exit.
#   OK_SANITIZERS="asan tsan"   which of the two to run (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
bash scripts/deps.sh
which="${OK_SANITIZERS:-asan tsan}"
jobs="$(nproc)"

# Mesa's software renderer, the GL dispatch library and LLVM are not built with the sanitizers;
# their own findings are filtered by library name only, never by a function of ours.
. scripts/lib.sh
ok_sanitizer_env "$root"
gl_asan_options="${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}"

configure() {  # folder, flags
  local dir="$1" flags="$2"
  ok_configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DOK_BUILD_TOOLS=OFF
}

if [[ " $which " == *" asan "* ]]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: unit, GL and end-to-end suites"
  configure build-asan "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  cmake --build build-asan -j"$jobs"
  (cd build-asan && ctest --output-on-failure -j"$jobs" -L unit)
  # loader_linkage checks the shipped .so's needed libraries; a sanitized .so needs the
  # sanitizer runtimes too, so that one check belongs to the plain build (test.sh) only.
  (cd build-asan && ASAN_OPTIONS="$gl_asan_options" ctest --output-on-failure -j"$jobs" -LE unit -E '^loader_linkage$')
fi

if [[ " $which " == *" tsan "* ]]; then
  echo "== ThreadSanitizer: beat info from a second thread while frames run"
  configure build-tsan "-fsanitize=thread -fno-omit-frame-pointer"
  cmake --build build-tsan -j"$jobs" --target threaded_tests OstraKelvo
  (cd build-tsan && ctest --output-on-failure -L threaded)
fi
