#!/bin/sh
# Cross-builds the libraries the show and the capture tool link for 64-bit Windows (MinGW-w64,
# posix threads) from their Debian source packages, into a cache folder outside the clone
# keyed by the pinned versions, so a second run (or a second clone) costs nothing. Prints
# the folder as its last line:
#   include/          the libraries' headers
#   lib/              static libraries and import libraries
#   lib/pkgconfig/    a .pc file for every module the project's CMake looks up
#                     (gl and glu stand for MinGW's opengl32 and glu32)
#   bin/              SDL2.dll, libmpg123-0.dll and the MinGW runtime DLLs the programs load
#   licences/         the licence of every library that goes into the programs
#
#   tools/make-windows-libs.sh        the cache folder, built when missing
#
# The sources come from the Debian mirror apt already uses (tools/fetch-debian-sources.sh).
# SDL and libmpg123 are DLLs (SDL is meant to ship so, libmpg123 is LGPL); the others,
# under permissive licences, are static.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# Pinned source versions: the ones Debian 12 ships for the native build. zlib: the
# security update's source is not on the mirror, and it changes only minizip, which is
# not built here.
SDL_VERSION=2.26.5+dfsg-1
MPG123_VERSION=1.31.2-1+deb12u1
JPEG_VERSION=1:2.1.5-2
KISSFFT_VERSION=131.1.0-4.1~deb12u1
ZLIB_VERSION=1:1.2.13.dfsg-1
SPNG_VERSION=0.7.3-3
MINGW=x86_64-w64-mingw32

# SDL's parts beyond video, events, audio and the rest listed where it is built: a change
# of them is a build of its own.
SDL_PARTS=pads
key="sdl-${SDL_VERSION}-${SDL_PARTS}_mpg123-${MPG123_VERSION}_jpeg-${JPEG_VERSION}_kissfft-${KISSFFT_VERSION}"
# GoogleTest, for the unit tests cross-built and run under Wine: the sources Debian's
# googletest package installs.
GTEST_VERSION=$(dpkg-query -W -f '${Version}' googletest 2>/dev/null || true)
key="${key}_zlib-${ZLIB_VERSION}_spng-${SPNG_VERSION}_gtest-${GTEST_VERSION}"
. "$here"/library-cache.sh
library_cache "${QB_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillonbrasket}" win64-libs "$key"

"$here"/install-packages.sh --no-recommends make-windows-libs \
    cmake make pkg-config dpkg-dev python3 nasm libstb-dev googletest \
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
if [ -z "$GTEST_VERSION" ]; then
    # Installed just now: the key names the version.
    exec "$0" "$@"
fi
jobs=${QB_JOBS:-2}
cc=$MINGW-gcc-posix
ar=$MINGW-gcc-ar-posix

# A run that stopped half-way goes on from the last library it finished.
mkdir -p "$out/include" "$out/lib/pkgconfig" "$out/bin" "$out/licences" "$work/finished"
finished() { [ -f "$work/finished/$1" ]; }
finish() { touch "$work/finished/$1"; }
if ! finished sources; then
    rm -rf "$work/src" "$work/apt"
    "$here"/fetch-debian-sources.sh "$work" "libsdl2=$SDL_VERSION" "mpg123=$MPG123_VERSION" \
        "libjpeg-turbo=$JPEG_VERSION" "kissfft=$KISSFFT_VERSION" "zlib=$ZLIB_VERSION" \
        "libspng=$SPNG_VERSION"
    finish sources
fi
src="$work/src"

# No build folder's path in the objects, no time stamps in the DLL: the zip the programs
# ship in is reproducible from the same sources.
CFLAGS="-O2 -ffile-prefix-map=$src=. -ffile-prefix-map=$out=."
LDFLAGS="-Wl,--no-insert-timestamp"
export CFLAGS LDFLAGS
cmake_cross() {
    cmake -DCMAKE_TOOLCHAIN_FILE="$here/windows/toolchain.cmake" -DQB_WINDOWS_LIBS="$out" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" "$@" >/dev/null
}
# The licence of a library that goes into the programs, as Debian's source states it.
licence() {
    cp "$src/$2/debian/copyright" "$out/licences/$1.txt"
}

# SDL: video, events, audio (WASAPI, and the dummy and disk drivers the tests use), OpenGL
# through WGL, timers, threads, loadso and SDL2main; the joystick layer with its game
# controllers (XInput, DirectInput, raw input, HIDAPI, and the haptic part the DirectInput
# and XInput drivers share), whose leave buttons end the show; nothing the show does not use.
if ! finished sdl; then
    cd "$src/libsdl2-2.26.5+dfsg"
    rm -rf build-win
    cmake_cross -S . -B build-win -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF \
        -DSDL_RENDER=OFF -DSDL_JOYSTICK=ON -DSDL_HAPTIC=ON -DSDL_HIDAPI=ON -DSDL_SENSOR=OFF \
        -DSDL_POWER=OFF -DSDL_VULKAN=OFF -DSDL_OPENGLES=OFF -DSDL_DIRECTX=OFF -DSDL_RENDER_D3D=OFF \
        -DSDL_VIDEO=ON -DSDL_EVENTS=ON -DSDL_OPENGL=ON -DSDL_AUDIO=ON -DSDL_WASAPI=ON \
        -DSDL_DUMMYAUDIO=ON -DSDL_DISKAUDIO=ON -DSDL_DUMMYVIDEO=ON -DSDL_TIMERS=ON \
        -DSDL_THREADS=ON -DSDL_LOADSO=ON -DSDL_FILE=ON -DSDL_FILESYSTEM=ON
    cmake --build build-win -j "$jobs" >/dev/null
    cmake --install build-win >/dev/null
    # SDL's pkg-config file asks for a GUI program (-mwindows), which loses the console the
    # show's one-line errors and Ctrl+C go through; and it renames main in every file
    # (-Dmain=SDL_main), where SDL's header does that, with C linkage, in the files that
    # include it. Without both, a program whose main includes SDL.h starts in SDL2main's
    # entry, and any other program in its own main.
    sed -i -e 's/ *-mwindows//' -e 's/ *-Dmain=SDL_main//' "$out/lib/pkgconfig/sdl2.pc"
    licence SDL2 libsdl2-2.26.5+dfsg
    finish sdl
fi

# libmpg123: the same decoders as Debian's amd64 build (the default x86-64 choice), no
# modules, no output, no network; only the library, a DLL as its LGPL licence suits.
if ! finished mpg123; then
    cd "$src/mpg123-1.31.2"
    ./configure --host=$MINGW CC=$cc AR=$ar --prefix="$out" --enable-shared --disable-static \
        --disable-modules --with-audio=dummy --with-default-audio=dummy --enable-network=no >/dev/null
    make -j"$jobs" src/libmpg123/libmpg123.la >/dev/null
    cp src/libmpg123/.libs/libmpg123.dll.a "$out/lib/"
    cp src/libmpg123/.libs/libmpg123-0.dll "$out/bin/"
    cp src/libmpg123/mpg123.h src/libmpg123/fmt123.h "$out/include/"
    cp libmpg123.pc "$out/lib/pkgconfig/"
    licence mpg123 mpg123-1.31.2
    finish mpg123
fi

# TurboJPEG with SIMD (nasm), static.
if ! finished jpeg; then
    cd "$src/libjpeg-turbo-2.1.5"
    rm -rf build-win
    cmake_cross -S . -B build-win -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON \
        -DWITH_SIMD=ON -DWITH_JAVA=OFF -DCMAKE_ASM_NASM_COMPILER=nasm
    cmake --build build-win -j "$jobs" --target turbojpeg-static >/dev/null
    cp build-win/libturbojpeg.a "$out/lib/"
    cp turbojpeg.h "$out/include/"
    licence libjpeg-turbo libjpeg-turbo-2.1.5
    finish jpeg
fi

# KissFFT, float, static.
if ! finished kissfft; then
    cd "$src/kissfft-131.1.0"
    rm -rf build-win
    cmake_cross -S . -B build-win -DKISSFFT_DATATYPE=float -DKISSFFT_STATIC=ON -DKISSFFT_TEST=OFF \
        -DKISSFFT_TOOLS=OFF -DKISSFFT_PKGCONFIG=ON -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include
    cmake --build build-win -j "$jobs" >/dev/null
    cmake --install build-win >/dev/null
    licence kissfft kissfft-131.1.0
    finish kissfft
fi

# zlib, static (Debian's source has no win32/ makefiles; the library is its C files).
if ! finished zlib; then
    cd "$src/zlib-1.2.13.dfsg"
    mkdir -p build-win
    for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
        inftrees trees uncompr zutil; do
        # shellcheck disable=SC2086
        $cc $CFLAGS -c $f.c -o build-win/$f.o
    done
    $ar rcs "$out/lib/libz.a" build-win/*.o
    cp zlib.h zconf.h "$out/include/"
    licence zlib zlib-1.2.13.dfsg
    finish zlib
fi

# libspng, static, over that zlib.
if ! finished spng; then
    cd "$src/libspng-0.7.3"
    # shellcheck disable=SC2086
    $cc $CFLAGS -DSPNG_STATIC -I"$out/include" -c spng/spng.c -o spng.o
    $ar rcs "$out/lib/libspng.a" spng.o
    cp spng/spng.h "$out/include/"
    licence libspng libspng-0.7.3
    finish spng
fi

# stb: the header-only library of the native build's libstb-dev. Its headers are used where
# Debian installs them; the implementations libstb.so carries natively are compiled here.
if ! finished stb; then
    mkdir -p "$work/stb"
    cd "$work/stb"
    for part in image image_resize image_write; do
        upper=$(echo "$part" | tr a-z A-Z)
        printf '#define STB_%s_IMPLEMENTATION\n#include <stb_%s.h>\n' "$upper" "$part" > "stb_$part.c"
        # shellcheck disable=SC2086
        $cc $CFLAGS -I/usr/include/stb -c "stb_$part.c" -o "stb_$part.o"
    done
    $ar rcs "$out/lib/libstb.a" stb_*.o
    cp /usr/share/doc/libstb-dev/copyright "$out/licences/stb.txt"
    finish stb
fi

# GoogleTest, static, without GoogleMock.
if ! finished gtest; then
    rm -rf "$work/gtest"
    cmake_cross -S /usr/src/googletest -B "$work/gtest" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
    cmake --build "$work/gtest" -j "$jobs" >/dev/null
    cmake --install "$work/gtest" >/dev/null
    finish gtest
fi

# The MinGW runtime DLLs the C++ programs load, beside SDL2.dll.
gcc_dir=$(dirname "$($MINGW-g++-posix -print-libgcc-file-name)")
cp "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" "/usr/$MINGW/lib/libwinpthread-1.dll" "$out/bin/"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$out/licences/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$out/licences/mingw-w64-winpthreads.txt"

# pkg-config files for the modules the native build finds in the system, where neither
# the library nor Debian supplies one that fits.
pc() {
    name=$1 description=$2 cflags=$3 libs=$4
    printf 'prefix=%s\nincludedir=${prefix}/include\nlibdir=${prefix}/lib\n\nName: %s\nDescription: %s\nVersion: %s\nCflags: %s\nLibs: %s\n' \
        "$out" "$name" "$description" "$5" "$cflags" "$libs" > "$out/lib/pkgconfig/$name.pc"
}
pc gl "OpenGL 1.1 (MinGW's opengl32)" "" "-lopengl32" 1.1
pc glu "GLU (MinGW's glu32)" "" "-lglu32" 1.3
pc libturbojpeg "TurboJPEG, static" '-I${includedir}' '-L${libdir} -lturbojpeg' 2.1.5
pc zlib "zlib, static" '-I${includedir}' '-L${libdir} -lz' 1.2.13
pc spng "libspng, static" '-I${includedir} -DSPNG_STATIC' '-L${libdir} -lspng -lz' 0.7.3
pc stb "stb: headers from Debian's libstb-dev, implementations static" \
    "-I/usr/include/stb" '-L${libdir} -lstb' 0.0
for m in sdl2 libmpg123 kissfft-float gl glu libturbojpeg zlib spng stb; do
    PKG_CONFIG_LIBDIR="$out/lib/pkgconfig" pkg-config --exists "$m" ||
        { echo "make-windows-libs: no pkg-config module $m in $out" >&2; exit 1; }
done

echo "libsdl2 $SDL_VERSION
mpg123 $MPG123_VERSION
libjpeg-turbo $JPEG_VERSION
kissfft $KISSFFT_VERSION
zlib $ZLIB_VERSION
libspng $SPNG_VERSION
googletest $GTEST_VERSION
$($MINGW-g++-posix --version | head -n 1)" > "$out/versions"
touch "$out/done"
rm -rf "$work"
echo "$out"
