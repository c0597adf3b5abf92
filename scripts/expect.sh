#!/usr/bin/env bash
# What to expect of the plug-in on this machine: okrender plays the built-in performer through it
# at the sizes of docs/performance.md's "What to expect" table up to 3840x2160 (default settings,
# the last frame written to a PNG so that encoding costs next to nothing) and prints a table of the
# same form (okrender's wall time per frame, a little above the plug-in's own), with the
# machine's cores, load and OpenGL renderer. About a minute on a 2-core machine without a GPU.
# OKRENDER names an okrender to use instead of building build/tools/okrender (and its plug-in).
set -euo pipefail
cd "$(dirname "$0")/.."
okrender="${OKRENDER:-}"
if [ -z "$okrender" ]; then
  bash scripts/build.sh OstraKelvo okrender >&2
  okrender=build/tools/okrender
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/ok-expect-XXXXXX")
trap 'rm -rf "$work"' EXIT

# size and frames: more frames where they are cheap; the first frames build the shaders, and the
# median leaves them out.
cases=("480x270 24" "1280x720 12" "1920x1080 9" "3840x2160 5")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
rows=()
renderer=""
for c in "${cases[@]}"; do
  read -r size frames <<<"$c"
  echo "expect.sh: $size, $frames frames..." >&2
  "$okrender" -y --size "$size" --frames "$frames" -o "$work/last.png" >"$work/out.txt" 2>&1 || {
    cat "$work/out.txt" >&2
    exit 1
  }
  [ -n "$renderer" ] || renderer=$(sed -n 's/^okrender: .* fps (\(.*\))$/\1/p' "$work/out.txt" | head -n 1)
  ms=$(sed -n 's/^okrender: timing: .* median \([0-9.]*\) ms.*/\1/p' "$work/out.txt")
  [ -n "$ms" ] || { echo "expect.sh: no timing from okrender at $size" >&2; cat "$work/out.txt" >&2; exit 1; }
  rows+=("$(awk -v s="$size" -v ms="$ms" 'BEGIN { printf "| %s | %.0f | %.1f |", s, ms, 1000 / ms }')")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "Measured by scripts/expect.sh on $(date -u +%Y-%m-%d): $(nproc) cores ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)),"
echo "load average $load_before before and $load_after after; ${renderer:-OpenGL renderer unknown}."
echo "okrender's median wall time per frame (default settings; the built-in performer):"
echo
echo "| output size | ms per frame | frames per second |"
echo "|---|---:|---:|"
printf '%s\n' "${rows[@]}"
