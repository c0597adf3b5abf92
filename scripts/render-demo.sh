#!/usr/bin/env bash
# Builds the plug-in and okrender only (the tests and the benchmark build in test.sh and
# bench.sh), then plays the built-in performer clip through the plug-in:
# a video (out/ostra-kelvo-demo.mp4) and a contact sheet of the four modes (out/modes.png).
# Extra arguments go to the video render, e.g.  scripts/render-demo.sh Mode=Poly Render_Scale=50%
# SIZE and FRAMES override the defaults (480x270, 180 frames = 6 s at 30 fps; the software
# renderer of a machine without a GPU needs a minute or two for that).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh OstraKelvo okrender
size="${SIZE:-480x270}"
frames="${FRAMES:-180}"
okrender=build/tools/okrender
mkdir -p out
"$okrender" -y --size "$size" --frames "$frames" -o out/ostra-kelvo-demo.mp4 "$@"
# The sheet catches the dancer mid-dance, after a second of history for every mode.
"$okrender" -y --size "$size" --start 4 --frames 30 --contact-sheet out/modes.png
echo
echo "video:         $(pwd)/out/ostra-kelvo-demo.mp4"
echo "contact sheet: $(pwd)/out/modes.png"
