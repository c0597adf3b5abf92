#!/bin/sh
# Runs a test binary under a virtual X server with a screen large enough for any window the
# tests open. Without Xvfb the test is skipped (exit 77); CI installs it (scripts/deps.sh).
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1; then
  echo "xvfb-run / Xvfb are not installed: window tests skipped"
  exit 77
fi
exec xvfb-run -a -s "-screen 0 1920x1200x24" "$@"
