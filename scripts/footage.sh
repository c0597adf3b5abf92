#!/usr/bin/env bash
# Real photos and clips for the matte tests, taken from two Debian packages without
# installing them: apt-get download checks each .deb against the signed archive, and only the
# few files the tests read are unpacked into OK_FOOTAGE_DIR (default below; the tests look there).
#   python3-skimage  astronaut.png (a portrait), rocket.jpg (a launch pad at night, nobody in it)
#   opencv-doc       messi5.jpg (a footballer, full figure), tree.avi (a tree in wind, nobody in it),
#                    vtest.avi (people walking across a square, a fixed camera)
# JPEG stills are also written as PNG (okrender reads stills as PNG).
set -euo pipefail
dest="${OK_FOOTAGE_DIR:-/var/cache/ostra-kelvo/footage}"
want=(astronaut.png rocket.png messi5.png tree.avi vtest.avi)
missing=0
for f in "${want[@]}"; do [ -s "$dest/$f" ] || missing=1; done
[ "$missing" = 0 ] && exit 0
mkdir -p "$dest"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
chmod 777 "$work"  # apt-get download drops to its own user to write
(cd "$work" && apt-get download -qq python3-skimage opencv-doc >/dev/null 2>&1 || apt-get download -q python3-skimage opencv-doc)
take() {  # take DEB PATH...: unpacks the paths (inside the package) into $dest
  local deb="$1"
  shift
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" "${@/#/.}"
  for p in "$@"; do cp "$work$p" "$dest/"; done
}
take "$work"/python3-skimage_*.deb /usr/lib/python3/dist-packages/skimage/data/astronaut.png \
  /usr/lib/python3/dist-packages/skimage/data/rocket.jpg
take "$work"/opencv-doc_*.deb /usr/share/doc/opencv-doc/examples/data/messi5.jpg \
  /usr/share/doc/opencv-doc/examples/data/tree.avi /usr/share/doc/opencv-doc/examples/data/vtest.avi
for j in rocket messi5; do
  ffmpeg -loglevel error -y -i "$dest/$j.jpg" "$dest/$j.png"
done
echo "footage: unpacked ${want[*]} into $dest" >&2
