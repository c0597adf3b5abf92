#!/usr/bin/env bash
# Builds and packs the release archives into dist/, each with a SHA-256 checksum file beside it:
#   dist/OstraKelvo-windows-x64.zip       the .dll, install note, version
#   dist/OstraKelvo-linux-x86_64.tar.gz   the .so, install note, version, licence texts of what
#                                         it links, SHA256SUMS
# The Linux archive is then checked as a user gets it: unpacked into a fresh folder, its
# checksum verified, its needed libraries and exports inspected (tests/loader/check-linkage.sh),
# and the end-to-end suite and the loader-isolation host run against the unpacked file.
#   scripts/release.sh [all|linux|windows]     default all
set -euo pipefail
cd "$(dirname "$0")/.."
which="${1:-all}"
case "$which" in all | linux | windows) ;; *) echo "usage: $0 [all|linux|windows]" >&2; exit 2 ;; esac
[ "$which" != windows ] && bash scripts/build.sh
[ "$which" != linux ] && bash scripts/build-windows.sh
version=$(sed -n 's/^project(OstraKelvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rev=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
full="$version+$rev"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p dist

# pack <name> <plug-in file> <install text> <format: zip|gnutar> [licence-name=file ...]
pack() {
  local name=$1 file=$2 text=$3 format=$4 dir="$stage/$1"
  shift 4
  mkdir -p "$dir"
  cp "$file" "$dir/"
  # The description table the tools read (groups and one line per parameter) travels beside it.
  cp "$(dirname "$file")/OstraKelvo.params.txt" "$dir/"
  # Debug information stays in the build folders; the shipped file carries only what runs.
  case "$file" in
    *.dll) x86_64-w64-mingw32-strip --strip-unneeded "$dir/$(basename "$file")" ;;
    *.so) strip --strip-unneeded "$dir/$(basename "$file")" ;;
  esac
  sed "s/@VERSION@/$full/" "$text" > "$dir/INSTALL.txt"
  echo "$full" > "$dir/VERSION"
  local licence
  for licence in "$@"; do
    mkdir -p "$dir/licenses"
    cp "${licence#*=}" "$dir/licenses/${licence%%=*}.txt"
  done
  if [ "$format" = gnutar ]; then
    (cd "$dir" && sha256sum "$(basename "$file")" > SHA256SUMS)
  fi
  local out
  if [ "$format" = zip ]; then out="dist/$name.zip"; else out="dist/$name.tar.gz"; fi
  rm -f "$out" "$out.sha256"
  (cd "$stage" && cmake -E tar cf "$OLDPWD/$out.tmp" --format="$format" "$name")
  if [ "$format" = gnutar ]; then
    gzip -9 -n -c "$out.tmp" > "$out"
    rm "$out.tmp"
  else
    mv "$out.tmp" "$out"
  fi
  (cd dist && sha256sum "$(basename "$out")" > "$(basename "$out").sha256")
  echo "$out  ($(cut -c1-16 "$out.sha256")...)"
}

# The Linux archive as a user unpacks it: nothing from the build folder but the test programs.
check_linux() {
  local archive=dist/OstraKelvo-linux-x86_64.tar.gz unpacked="$stage/unpacked"
  mkdir -p "$unpacked"
  (cd dist && sha256sum -c --quiet "$(basename "$archive").sha256")
  tar -xzf "$archive" -C "$unpacked"
  local so="$unpacked/OstraKelvo-linux-x86_64/OstraKelvo.so"
  (cd "$(dirname "$so")" && sha256sum -c --quiet SHA256SUMS)
  bash tests/loader/check-linkage.sh "$so"
  # Every library the .so needs resolves on this machine, and nothing else is pulled in.
  if ldd "$so" | grep -q "not found"; then ldd "$so" >&2; echo "unresolved library" >&2; exit 1; fi
  build/tests/loader/loader_isolation_host surfaceless "$so"
  if command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 640x480x24" build/tests/loader/loader_isolation_host glx "$so"
  fi
  echo "end-to-end suite against the unpacked .so"
  (cd build && OK_PLUGIN_FILE="$so" ctest -L '^e2e$' -j2 --output-on-failure -Q)
  echo "release check: the unpacked Linux archive passes"
}

if [ "$which" != linux ]; then
  pack OstraKelvo-windows-x64 build-win/plugin/OstraKelvo.dll packaging/INSTALL-windows.txt zip
fi
if [ "$which" != windows ]; then
  pack OstraKelvo-linux-x86_64 build/plugin/OstraKelvo.so packaging/INSTALL-linux.txt gnutar \
    GLEW=/usr/share/doc/libglew-dev/copyright \
    GCC-runtime=/usr/share/doc/libgcc-s1/copyright
  check_linux
fi
