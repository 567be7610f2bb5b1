#!/usr/bin/env bash
# Regenerates the six files of data/ from the generators in tools/assets/:
#   f.mp3 (make_soundtrack) and logo.jpg, star.jpg, fog.jpg, fft.jpg, text.jpg
#   (make_pictures). The same machine gives the same bytes on every run.
# Usage: tools/assets/make-data.sh [BUILD_DIR]   (default build-assets)
# Needs libmp3lame-dev, libturbojpeg0-dev, libstb-dev and fonts-dejavu-core
# (tools/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir="${1:-build-assets}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target make_soundtrack make_pictures

mkdir -p data
"$build_dir/tools/assets/make_pictures" data
"$build_dir/tools/assets/make_soundtrack" data/f.mp3
ls -l data/f.mp3 data/logo.jpg data/star.jpg data/fog.jpg data/fft.jpg data/text.jpg
