#!/usr/bin/env bash
# Configures once and builds into build/ in parallel (ccache when present): everything, or only
# the targets named, e.g.  scripts/build.sh OstraKelvo okrender
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
. scripts/lib.sh
ok_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j"$(nproc)" "${targets[@]}"
