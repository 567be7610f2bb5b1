#!/usr/bin/env bash
# Builds the show for 64-bit Windows with Debian's MinGW-w64 over the libraries of
# tools/make-windows-libs.sh, and packs the zip a Windows user unpacks and runs.
#   tools/make-windows.sh [OUTDIR]      default build-windows/
# OUTDIR then holds build/ (the cross build) and quillonbrasket-VERSION-win64.zip with the
# two programs, the show again as quillonbrasket.scr (the screensaver), the DLLs they load,
# data/ with the show's six files, a README for Windows users and the licences. The last line printed is the zip's path.
#
# The zip is the same byte for byte when built again from the same commit, in any folder:
# no build paths in the programs, no time stamps in them, the files' times the commit's,
# the entries sorted.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
out="${1:-build-windows}"
mkdir -p "$out"
out=$(cd "$out" && pwd)
mingw=x86_64-w64-mingw32

tools/setup.sh windows
libs=$(tools/make-windows-libs.sh | tail -n 1)
version=$(sed -n 's/^project(quillonbrasket VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "make-windows: no version in CMakeLists.txt's project()" >&2; exit 1; }
name="quillonbrasket-$version-win64"
# The commit's time for every file in the zip; the clock for a tree outside git.
stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)
# binutils writes it, not the clock, into what strip rewrites (the PE time stamp).
export SOURCE_DATE_EPOCH=$stamp

build="$out/build"
# The zip's folder is the show's folder: the programs and data\ side by side, so the
# capture tool finds the show's files beside itself as an installed one does (the two
# install folders the same).
# The build's folders are named in the programs as "." (QB_FILE_PREFIX_MAPS, a CMake list, so
# a folder with spaces stays one option).
cmake --fresh -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/tools/windows/toolchain.cmake" \
  -DQB_WINDOWS_LIBS="$libs" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DQB_INSTALL_PROGRAMDIR=bin -DQB_INSTALL_SHOWDIR=bin \
  "-DQB_FILE_PREFIX_MAPS=$src=.;$build=." \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,--no-insert-timestamp" >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target quillonbrasket quillonbrasket-capture

stage="$out/stage/$name"
rm -rf "$out/stage"
mkdir -p "$stage/data" "$stage/licences"
for program in host/quillonbrasket.exe tools/capture/quillonbrasket-capture.exe; do
  $mingw-strip --strip-all -o "$stage/$(basename "$program")" "$build/$program"
done
# Windows' screensaver is the show under a name of its own: quillonbrasket.scr reads
# Windows' screensaver command lines (/s, /p HWND, /c), the .exe its own options.
cp "$stage/quillonbrasket.exe" "$stage/quillonbrasket.scr"

# The DLLs the programs load, and the ones those load, from the libraries' folder; the
# rest (opengl32, kernel32...) are Windows' own.
dlls_of() {
  $mingw-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'
}
pending=("$stage"/*.exe)
while [ ${#pending[@]} -gt 0 ]; do
  file=${pending[0]}
  pending=("${pending[@]:1}")
  for dll in $(dlls_of "$file"); do
    if [ -f "$libs/bin/$dll" ] && [ ! -f "$stage/$dll" ]; then
      $mingw-strip --strip-unneeded -o "$stage/$dll" "$libs/bin/$dll"
      pending+=("$stage/$dll")
    fi
  done
done

cp data/f.mp3 data/fft.jpg data/fog.jpg data/logo.jpg data/star.jpg data/text.jpg "$stage/data/"
# Text files with Windows' line ends, for Notepad.
crlf() { sed 's/\r*$/\r/' "$1" > "$2"; }
sed "s/@VERSION@/$version/g" tools/windows/README.txt > "$out/readme.txt"
crlf "$out/readme.txt" "$stage/README.txt"
rm -f "$out/readme.txt"
crlf tools/install/copyright "$stage/LICENSE.txt"
# The libraries' own licence files name the common licences' full texts by their place on
# a Debian system, which no Windows machine has: those texts ship beside them, and the
# names point there.
common=/usr/share/common-licenses
named=$(cat "$libs"/licences/*.txt | grep -o "$common/[A-Za-z0-9.-]*[A-Za-z0-9]" | sed "s|$common/||" | LC_ALL=C sort -u)
for licence in "$libs"/licences/*.txt; do
  sed "s|$common/\([A-Za-z0-9.-]*[A-Za-z0-9]\)|licences\\\\\1.txt|g" "$licence" > "$out/licence.txt"
  crlf "$out/licence.txt" "$stage/licences/$(basename "$licence")"
done
rm -f "$out/licence.txt"
for licence_name in $named; do
  [ -f "$common/$licence_name" ] || { echo "make-windows: $common/$licence_name: not there, and a library's licence names it" >&2; exit 1; }
  crlf "$common/$licence_name" "$stage/licences/$licence_name.txt"
done

find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
chmod 755 "$stage"/*.exe "$stage"/*.scr "$stage"/*.dll
find "$stage" -exec touch -d "@$stamp" {} +
zip_path="$out/$name.zip"
rm -f "$zip_path"
# zip keeps local times: UTC for every builder alike. -X: no Unix extra fields (owners,
# access times); the folder entries left out.
(cd "$out/stage" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -q -X -D -9 "$zip_path" -@)
rm -rf "$out/stage"
echo "$zip_path"
