#!/usr/bin/env bash
# Renders sixteen frames across the whole show with the capture tool and tiles them,
# 4 x 4 and labelled with their clock, into docs/contact-sheet.png.
# Usage: tools/assets/make-contact-sheet.sh [BUILD_DIR]   (default build-assets)
# The frames come from a full 60 Hz run, so every scene sees the state it would see in
# the show (about three minutes on two cores).
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir="${1:-build-assets}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target quillonbrasket-capture

# Passes at 60 Hz (pass p shows clock p * 1000 / 60 ms): opening bar, logo zoom, hold and
# exit, fog spiral, both spirals, sprites, star spiral, scatter, scroller, closing flash.
passes=(30 96 240 378 900 1800 2580 3300 3735 4080 4440 5400 6720 7080 7440 7812)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build_dir/tools/capture/quillonbrasket-capture" --data data --fps 60 --quiet \
    --to 131000 --emit "$(IFS=,; echo "${passes[*]}")" --frames "$work"

font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
inputs=()
filters=""
labels=""
for i in "${!passes[@]}"; do
  # One file per pass: frame_<pass>_<clock_ms>.png.
  matches=("$work"/frame_"${passes[$i]}"_*.png)
  frame=${matches[0]}
  [ -e "$frame" ] || { echo "make-contact-sheet: no frame for pass ${passes[$i]}" >&2; exit 1; }
  clock_ms=${frame##*_}
  clock_ms=${clock_ms%.png}
  inputs+=(-i "$frame")
  seconds=$(printf '%d.%d s' $((clock_ms / 1000)) $((clock_ms % 1000 / 100)))
  filters+="[$i]scale=320:240,drawtext=fontfile=$font:text='$seconds':x=6:y=4:fontsize=14:fontcolor=white:box=1:boxcolor=black@0.6[t$i];"
  labels+="[t$i]"
done
layout="0_0|320_0|640_0|960_0|0_240|320_240|640_240|960_240|0_480|320_480|640_480|960_480|0_720|320_720|640_720|960_720"
mkdir -p docs
ffmpeg -v error -y "${inputs[@]}" -filter_complex "${filters}${labels}xstack=inputs=16:layout=$layout" \
    -frames:v 1 docs/contact-sheet.png
ls -l docs/contact-sheet.png
