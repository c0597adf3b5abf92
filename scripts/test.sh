#!/usr/bin/env bash
# Builds and runs every test (unit, GL, end-to-end). GL tests run on Mesa's software renderer
# through a headless EGL context: no GPU and no X server needed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
