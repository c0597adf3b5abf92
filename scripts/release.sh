#!/usr/bin/env bash
# Builds both platforms and packs dist/OstraKelvo-windows-x64.zip and
# dist/OstraKelvo-linux-x86_64.tar.gz, each with the version in its text file and a SHA-256
# checksum file beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/build-windows.sh
version=$(sed -n 's/^project(OstraKelvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rev=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
full="$version+$rev"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p dist

pack() {  # pack <name> <plug-in file> <install text> <format: zip|gnutar>
  local name=$1 file=$2 text=$3 format=$4 dir="$stage/$1"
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

pack OstraKelvo-windows-x64 build-win/plugin/OstraKelvo.dll packaging/INSTALL-windows.txt zip
pack OstraKelvo-linux-x86_64 build/plugin/OstraKelvo.so packaging/INSTALL-linux.txt gnutar
