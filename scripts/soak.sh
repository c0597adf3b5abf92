#!/usr/bin/env bash
# Builds the soak test in build-soak and runs it (CTest label "soak").
#   OK_SOAK_FRAMES   frames to run (default 1500, what CI runs; the README's figures used 10000)
#   OK_SOAK_SEED     random seed
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
[ -f build-soak/build.ninja ] || cmake -S . -B build-soak -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOK_BUILD_SOAK=ON -DOK_BUILD_TOOLS=OFF >/dev/null
cmake --build build-soak -j"$(nproc)" --target soak_tests OstraKelvo
cd build-soak
ctest --output-on-failure -V -L soak
