#!/usr/bin/env bash
# Builds the show for a web browser: the show core, the sound layer and the browser host
# (web/) compiled to WebAssembly over the three libraries of tools/make-web-libs.sh, by
# CMake with Emscripten's toolchain (emcmake) from the same target lists as every platform.
#   tools/make-web.sh [OUTDIR]      default build-web/
# OUTDIR then holds the site and nothing else: index.html, page.js, clock.js, the manifest and
# icon, quillonbrasket.js and .wasm, and data/ with the show's six files. CMake's build
# folder is kept beside it, in OUTDIR.objects/, so a second run compiles only what changed
# and links only when an object did. The last line printed is OUTDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build-web}"

tools/install-packages.sh --no-recommends make-web emscripten cmake ninja-build dpkg-dev python3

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
mkdir -p "$out"
site=$(cd "$out" && pwd)
# One configuration: -O2, asserts kept, as the site has always been built; Ninja, which
# compiles a library's objects before the libraries under it are archived. Configured afresh
# only when these options or the source folder change (the build folder is then made anew:
# new libraries mean a new build anyway); a change to a CMakeLists.txt reconfigures on its own.
options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DCMAKE_C_FLAGS_RELEASE=-O2
  "-DQB_WASM_LIBS=$libs" "-DQB_WEB_SITE=$site")
configured="$PWD ${options[*]}"
if [ ! -f "$objects/CMakeCache.txt" ] || [ "$(cat "$objects/make-web.options" 2>/dev/null)" != "$configured" ]; then
  rm -rf "$objects"
  emcmake cmake -S . -B "$objects" "${options[@]}" >/dev/null
  printf '%s' "$configured" >"$objects/make-web.options"
fi
cmake --build "$objects" --parallel "$jobs" >&2

cat >&2 <<EOF
make-web: the site is in $out/ ($(du -sh "$out" | cut -f1)). Copy that folder to any static web host
  (it needs no special headers), or try it here: tools/serve-web.sh $out [PORT] [ADDRESS]
EOF
echo "$out"
