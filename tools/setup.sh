#!/usr/bin/env bash
# Installs the Debian 12 packages a job needs, then builds into ./build (or the folder
# given next, with extra CMake options after it).
#   tools/setup.sh show [DIR] [CMAKE OPTIONS]     the programs: build tools and the
#                                                 libraries the show and capture tool link
#   tools/setup.sh package [DIR] [CMAKE OPTIONS]  the same and the Debian packaging tools;
#                                                 builds what the install holds
#   tools/setup.sh windows                        only the packages of the Windows cross
#                                                 build (MinGW-w64, nasm, zip) and Wine to run
#                                                 it; tools/make-windows.sh builds
#   tools/setup.sh tests [DIR] [CMAKE OPTIONS]    everything: the programs, the tests and
#                                                 the servers and tools the tests run, the
#                                                 Windows build and Wine included
# Without a job (tools/setup.sh DIR [CMAKE OPTIONS]) it sets up for the tests; with
# --packages-only after the job it installs the packages and builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

show_packages=(
  cmake g++ make pkg-config
  libsdl2-dev libpulse-dev libpipewire-0.3-dev libmpg123-dev libkissfft-dev libturbojpeg0-dev libstb-dev libspng-dev
  libegl-dev libgl-dev libglu1-mesa-dev libgl1-mesa-dri libegl-mesa0 libx11-dev libxrandr-dev
)
# The Debian source package's tools: debian/control's Build-Depends are the show's packages.
package_packages=(dpkg-dev debhelper build-essential file)
windows_packages=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  nasm zip dpkg-dev python3 googletest libstb-dev wine wine64
)
test_packages=(
  libgtest-dev googletest
  libx11-dev libxfixes-dev libxrandr-dev
  xvfb x11-xserver-utils xdotool x11-apps xserver-xorg-core xserver-xorg-video-dummy openbox icoutils
  weston xwayland wayland-utils
  pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon
  lame libmp3lame-dev ffmpeg fonts-dejavu-core libfreetype-dev
  clang clang-format libclang-rt-14-dev libjpeg-turbo-progs lintian appstream desktop-file-utils diffoscope-minimal
  emscripten ninja-build chromium python3 dpkg-dev
  firefox-esr webkit2gtk-driver node-ws openbox
)

job=tests
case "${1:-}" in
  show | package | windows | tests) job=$1; shift ;;
esac
case "$job" in
  show) packages=("${show_packages[@]}") ;;
  package) packages=("${show_packages[@]}" "${package_packages[@]}") ;;
  windows) packages=(cmake make pkg-config "${windows_packages[@]}") ;;
  tests) packages=("${show_packages[@]}" "${package_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}") ;;
esac

tools/install-packages.sh setup "${packages[@]}"

[ "${1:-}" = --packages-only ] || [ "$job" = windows ] && exit 0
build_dir="${1:-build}"
shift || true
testing=OFF
[ "$job" = tests ] && testing=ON
targets=()
[ "$job" = show ] && targets=(--target quillonbrasket quillonbrasket-capture)
[ "$job" = package ] && targets=(--target quillonbrasket quillonbrasket-capture quillonbrasket-mode-guardian install_docs icons)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=$testing "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
