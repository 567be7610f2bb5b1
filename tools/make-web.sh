#!/usr/bin/env bash
# Builds the show for a web browser: the show core, the sound layer and the browser host
# (web/) compiled to WebAssembly over the three libraries of tools/make-web-libs.sh.
#   tools/make-web.sh [OUTDIR]      default build-web/
# OUTDIR then holds the site and nothing else: index.html, page.js, quillonbrasket.js and
# .wasm, and data/ with the show's six files. The objects are kept beside it, in
# OUTDIR.objects/, so a second run compiles only what changed and links only when an object
# did. The last line printed is OUTDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build-web}"

tools/install-packages.sh --no-recommends make-web emscripten dpkg-dev python3

# Emscripten's tools under Debian: the optimiser needs acorn from the system's node
# modules, and node 20's fetch confuses its probes. Debian's package ships its system
# libraries prebuilt in a frozen cache, so nothing is built or fetched for them.
export NODE_PATH=/usr/share/nodejs
export NODE_OPTIONS=--no-experimental-fetch

libs=$(tools/make-web-libs.sh | tail -n 1)
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

out=${out%/}
objects="$out.objects"
rm -rf "$out/.objects"  # where earlier builds kept them
mkdir -p "$objects" "$out/data"
# The show core and the sound layer as they are; the SDL header the sound layer includes
# is Emscripten's (the browser build never opens an SDL device).
# Fused multiply-adds would change the single/double rounding the drawing depends on.
export QB_FLAGS="-O2 -Wall -Wextra -ffp-contract=off -I. -I$libs/include
  -I/usr/share/emscripten/system/include/SDL -I/usr/include/stb"
export QB_OBJECTS="$objects"
compile() {
  local source=$1 object compiler=em++ std=-std=c++17
  object="$QB_OBJECTS/$(echo "${source%.*}" | tr / _).o"
  [ "${source##*.}" = c ] && compiler=emcc std=-std=c11
  # Rebuilt when the source or any header of the project is newer than the object.
  if [ -f "$object" ] && [ -z "$(find "$source" timeline sound scenes support host platform web \( -name '*.h' -o -path "$source" \) -newer "$object" | head -n 1)" ]; then
    echo "$object"
    return
  fi
  # shellcheck disable=SC2086
  $compiler $QB_FLAGS $std -c "$source" -o "$object" >&2
  echo "$object"
}
export -f compile
# No sound server in a browser: web/no_audio_device.cpp stands in for the pulse and PipeWire
# outputs (the Windows room of the sound layer is not the browser's). The objects are
# compiled in parallel and finish in any order; sorted, they reach the link in one order, and
# the same sources give the same wasm byte for byte.
objects_text=$(printf '%s\n' timeline/*.cpp scenes/*.cpp support/*.cpp sound/*.cpp host/start.cpp host/frame_box.cpp \
    platform/process_posix.cpp web/*.cpp web/*.c |
  grep -vx -e sound/pulse_device.cpp -e sound/pipewire_device.cpp -e sound/windows_outputs.cpp |
  xargs -P "$jobs" -I{} bash -c 'compile "$1"' _ {} | LC_ALL=C sort)
# One object a line: the output folder may have spaces in its path.
mapfile -t object_list <<<"$objects_text"
libraries="$libs/lib/libturbojpeg.a $libs/lib/libmpg123.a $libs/lib/libkissfft-float.a"

# Linked again only when an object, a library or this script is newer than the program.
program="$out/quillonbrasket.wasm"
# shellcheck disable=SC2086
if [ ! -f "$program" ] || [ ! -f "$out/quillonbrasket.js" ] ||
   [ -n "$(find "${object_list[@]}" $libraries tools/make-web.sh -newer "$program" | head -n 1)" ]; then
  # shellcheck disable=SC2086
  em++ -O2 "${object_list[@]}" $libraries \
    -o "$out/quillonbrasket.js" \
    -sMODULARIZE=1 -sEXPORT_NAME=createShow -sENVIRONMENT=web -sALLOW_MEMORY_GROWTH=1 \
    -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2 -sFORCE_FILESYSTEM=1 \
    -sEXPORTED_FUNCTIONS=_main,_malloc,_free \
    -sEXPORTED_RUNTIME_METHODS=FS,HEAPU8,HEAPF32
fi

cp web/index.html web/page.js web/clock.js web/manifest.webmanifest web/icon.png "$out/"
cp data/f.mp3 data/*.jpg "$out/data/"
cat >&2 <<EOF
make-web: the site is in $out/ ($(du -sh "$out" | cut -f1)). Copy that folder to any static web host
  (it needs no special headers), or try it here: tools/serve-web.sh $out [PORT] [ADDRESS]
EOF
echo "$out"
