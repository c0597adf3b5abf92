#!/usr/bin/env bash
# Builds and runs every test (unit, GL, end-to-end). GL tests run on Mesa's software renderer
# through a headless EGL context: no GPU and no X server needed. A GL test that cannot make a
# context skips on a developer's machine and fails in CI (CI set) or with OK_REQUIRE_GL=1.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
log=ctest-last.log
status=0
ctest --output-on-failure -j"$(nproc)" "$@" 2>&1 | tee "$log" || status=$?
# How many of the tests that need a GL context ran: a run in which they all skipped tested
# nothing of the GL code.
gl_tests=$(ctest -N -L '^(gl|e2e|e2e-busy|threaded|loader)$' "$@" | sed -n 's/^ *Test *#[0-9]*: \(.*\)$/\1/p')
total=0 ran=0 skipped=0
while IFS= read -r name; do
  [ -n "$name" ] || continue
  total=$((total + 1))
  line=$(grep -F " ${name} " "$log" | grep -E 'Test +#[0-9]+:' | tail -1 || true)
  case "$line" in
    *Skipped*|*"Not Run"*) skipped=$((skipped + 1)) ;;
    "") ;;
    *) ran=$((ran + 1)) ;;
  esac
done <<< "$gl_tests"
echo "GL tests: ${ran} of ${total} ran with a GL context, ${skipped} skipped"
exit "$status"
