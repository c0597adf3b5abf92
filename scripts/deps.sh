#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, only when missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config ccache libglew-dev libegl-dev libgl-dev libegl1-mesa-dev
      libgl1-mesa-dri libgtest-dev glslang-tools ffmpeg libpng-dev libcli11-dev libstb-dev
      g++-mingw-w64-x86-64-posix clang libclang-rt-dev gnuplot-nox libglfw3-dev libimgui-dev xvfb xauth
      fonts-dejavu-core libx11-dev libopencv-dev)
. "$(dirname "$0")/lib.sh"
ok_install "${pkgs[@]}"
# Real photos and clips of people and of scenes without them, for the person matte's tests.
bash "$(dirname "$0")/footage.sh"
