# Cross-building for 64-bit Windows with Debian's MinGW-w64 (GCC, posix threads), over the
# libraries of tools/make-windows-libs.sh:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=tools/windows/toolchain.cmake \
#         -DQB_WINDOWS_LIBS=<the folder make-windows-libs.sh prints>
# pkg-config then reads only the .pc files of that folder, and the tests' programs run
# under Wine (tools/windows/wine-run.sh) with the folder's DLLs on WINEPATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QB_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QB_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QB_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QB_MINGW}-windres)
set(CMAKE_AR ${QB_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QB_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_STRIP ${QB_MINGW}-strip CACHE FILEPATH "")

# Try-compile checks see the same libraries folder as the build.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QB_WINDOWS_LIBS)

set(CMAKE_FIND_ROOT_PATH /usr/${QB_MINGW})
if(QB_WINDOWS_LIBS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QB_WINDOWS_LIBS})
  set(ENV{PKG_CONFIG_LIBDIR} ${QB_WINDOWS_LIBS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
# Programs are the build machine's; libraries, headers and packages only the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and anything else CMake runs for the target) run under Wine, with the
# libraries' DLLs on Wine's search path.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh --dlls ${QB_WINDOWS_LIBS}/bin)
