#!/usr/bin/env bash
# Installs the Debian 12 packages the show, its tools and its tests need, then builds
# into ./build (or the folder given as the first argument, with extra CMake options after).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config
  libsdl2-dev libmpg123-dev libkissfft-dev libturbojpeg0-dev libstb-dev libspng-dev
  libegl-dev libgl-dev libglu1-mesa-dev libgl1-mesa-dri libegl-mesa0
  libgtest-dev googletest
  libx11-dev libxfixes-dev libxrandr-dev
  xvfb x11-xserver-utils xdotool x11-apps xserver-xorg-core xserver-xorg-video-dummy
  weston xwayland wayland-utils
  lame libmp3lame-dev ffmpeg fonts-dejavu-core libfreetype-dev
  clang libclang-rt-14-dev libjpeg-turbo-progs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

build_dir="${1:-build}"
shift || true
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
