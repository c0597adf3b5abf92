#!/usr/bin/env bash
# Builds Release into build-release and runs the benchmark (bench/ok_bench): frame and section
# times of the plug-in against a pass-through effect and against each section's cost floor, at
# every size, plus instantiate and GL-sync figures. Prints the Markdown table; writes
# results.json, results.md, frametime.png and ratios.png (gnuplot) into the output folder.
#   scripts/bench.sh                 the full run (2-core software renderer: about 5 min when quiet)
#   scripts/bench.sh --quick         two small sizes, very few frames (what CI runs; asserts no time)
#   scripts/bench.sh --out DIR ...   any ok_bench argument is passed through (--help lists them)
# Without --out, results go to bench/results (full) or build-release/bench-quick (quick).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh >&2
. scripts/lib.sh
ok_configure build-release -DCMAKE_BUILD_TYPE=Release
# Build output goes to standard error: standard output is the table.
cmake --build build-release -j"$(nproc)" --target ok_bench ok_person_matte_bench >&2

args=("$@")
out_given=0
quick=0
for a in "${args[@]}"; do
  [ "$a" = "--out" ] && out_given=1
  [ "$a" = "--quick" ] && quick=1
done
# A quick run never overwrites the committed full results.
if [ "$quick" = 1 ] && [ "$out_given" = 0 ]; then
  args+=(--out "$PWD/build-release/bench-quick")
fi
status=0
./build-release/bench/ok_bench "${args[@]}" || status=$?
# The person matte on its own (no GL): a few frames in the quick run.
if [ "$quick" = 1 ]; then
  ./build-release/bench/ok_person_matte_bench 3
else
  ./build-release/bench/ok_person_matte_bench 60
fi
if [ "$status" = 77 ]; then
  echo "bench: no GL context on this machine" >&2
fi
exit "$status"
