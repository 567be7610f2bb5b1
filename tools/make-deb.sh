#!/usr/bin/env bash
# Builds the Debian package from a clean build: quillonbrasket_<version>_<arch>.deb in the
# folder given as the first argument (default build-deb/), with extra CMake options after
# it. The package's path is the last line on standard output; the build's own output goes
# to standard error.
set -euo pipefail
out=$(realpath -m "${1:-build-deb}")
shift || true
cd "$(dirname "$0")/.."

build="$out/build"
rm -rf "$build"
mkdir -p "$out"
# The changelog's date: the last commit's, so two packages of one commit agree.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
tools/setup.sh package --packages-only
# Debian's compiler and linker flags, with every hardening feature (the frame's arithmetic
# is unchanged: same optimisation level, no contraction).
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS" LDFLAGS
# Packaging installs what setup.sh built, not the whole tree.
tools/setup.sh package "$build" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DQB_INSTALL_PROGRAMDIR=games -DQB_INSTALL_SHOWDIR=share/games/quillonbrasket "$@" >&2
(cd "$build" && cpack -G DEB) >&2
package=$(find "$build" -maxdepth 1 -name 'quillonbrasket_*.deb' -print -quit)
[ -n "$package" ] || { echo "make-deb: cpack wrote no package into $build" >&2; exit 1; }
mv -f "$package" "$out/"
echo "$out/$(basename "$package")"
