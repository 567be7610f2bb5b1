#!/bin/sh
# Builds the show's three libraries (libmpg123, TurboJPEG, KissFFT) to WebAssembly from
# their Debian source packages, into a cache folder outside the clone keyed by the pinned
# versions, so a second run (or a second clone) costs nothing. Prints the folder (with
# include/ and lib/) as its last line.
#
#   tools/make-web-libs.sh            the cache folder, built when missing
#
# The sources come from the Debian mirror apt already uses (tools/fetch-debian-sources.sh).
# Nothing else is fetched; Emscripten's own ports are never used.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# Pinned source versions: the ones Debian 12 ships for the native build.
MPG123_VERSION=1.31.2-1+deb12u1
JPEG_VERSION=1:2.1.5-2
KISSFFT_VERSION=131.1.0-4.1~deb12u1

key="mpg123-${MPG123_VERSION}_jpeg-${JPEG_VERSION}_kissfft-${KISSFFT_VERSION}"
. "$here"/library-cache.sh
library_cache "${QB_WEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillonbrasket}" wasm-libs "$key"

# Emscripten's tools under Debian: the optimiser needs acorn from the system's node
# modules, and node 20's fetch confuses autoconf's probes.
export NODE_PATH=/usr/share/nodejs
export NODE_OPTIONS=--no-experimental-fetch
jobs=${QB_JOBS:-2}

rm -rf "$work" "$out"
mkdir -p "$out/include" "$out/lib"

"$here"/fetch-debian-sources.sh "$work" \
    "mpg123=$MPG123_VERSION" "libjpeg-turbo=$JPEG_VERSION" "kissfft=$KISSFFT_VERSION"

# Configure scripts probe the compiler hundreds of times, and every emcc call costs a
# second or more; so each library is configured natively, the few answers that differ on
# wasm32 (sizes of long, size_t and ssize_t) corrected, and its sources compiled with emcc.

# libmpg123: the generic float decoder, no modules, no output, no network.
cd "$work/src"/mpg123-1.31.2
./configure --with-cpu=generic_fpu --disable-shared --enable-static --disable-modules \
    --enable-network=no --with-default-audio=dummy --with-audio=dummy >/dev/null
sed -i -e 's/#define SIZEOF_LONG 8/#define SIZEOF_LONG 4/' \
    -e 's/#define SIZEOF_SIZE_T 8/#define SIZEOF_SIZE_T 4/' \
    -e 's/#define SIZEOF_SSIZE_T 8/#define SIZEOF_SSIZE_T 4/' src/config.h
make -j"$jobs" src/libmpg123/libmpg123.la CC=emcc AR=emar RANLIB=emranlib >/dev/null
cp src/libmpg123/.libs/libmpg123.a "$out/lib/"
emranlib "$out/lib/libmpg123.a"
cp src/libmpg123/mpg123.h src/libmpg123/fmt123.h "$out/include/"

# TurboJPEG: no SIMD (no wasm kernels); the sources of its static library as CMake lists
# them, with its flags.
cd "$work/src"/libjpeg-turbo-2.1.5
mkdir -p native wasm
(cd native && cmake .. -DWITH_SIMD=0 -DENABLE_SHARED=0 -DWITH_JAVA=0 -DWITH_TURBOJPEG=1 >/dev/null)
sed -i 's/#define SIZEOF_SIZE_T *8/#define SIZEOF_SIZE_T  4/' native/jconfigint.h
{ grep -o '[A-Za-z0-9_-]*\.c\.o:' native/CMakeFiles/turbojpeg-static.dir/build.make | sort -u |
    sed 's/\.o:$//'; echo jsimd_none.c; } |
    xargs -P "$jobs" -I{} emcc -O2 -w -DNDEBUG -DBMP_SUPPORTED -DPPM_SUPPORTED -Inative -I. -c {} -o wasm/{}.o
emar rcs "$out/lib/libturbojpeg.a" wasm/*.o
cp turbojpeg.h "$out/include/"

# KissFFT, float: the two C files the real FFT needs.
cd "$work/src"/kissfft-131.1.0
emcc -O2 -Dkiss_fft_scalar=float -c kiss_fft.c -o kiss_fft.o
emcc -O2 -Dkiss_fft_scalar=float -c kiss_fftr.c -o kiss_fftr.o
emar rcs "$out/lib/libkissfft-float.a" kiss_fft.o kiss_fftr.o
cp kiss_fft.h kiss_fftr.h "$out/include/"

echo "mpg123 $MPG123_VERSION
libjpeg-turbo $JPEG_VERSION
kissfft $KISSFFT_VERSION" > "$out/versions"
touch "$out/done"
rm -rf "$work"
echo "$out"
