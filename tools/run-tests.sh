#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite, then the browser build's test in Chromium,
# Firefox and WebKit, then runs the suite again in an AddressSanitizer + UndefinedBehaviorSanitizer build together with a full-show capture,
# the sound tests under ThreadSanitizer, and the Windows build under Wine: its unit tests
# and the zip's programs end to end. Tests that need a display start their own Xvfb; sound
# tests use SDL's dummy and disk drivers or a private PulseAudio.
#   --quick   the plain build's suite only
#   --web     only the browser build's test in Chromium, Firefox and WebKit
# The browser build's test builds the wasm libraries the first time (a few minutes) into a
# cache outside the clone (tools/make-web-libs.sh), which later runs reuse.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs=$(nproc)

step() { printf '\n== %s (%d s in)\n' "$*" "$SECONDS"; }
trap 'printf "\n== done in %d s\n" "$SECONDS"' EXIT

if [ "${1:-}" = "--web" ]; then
  step "the browser build in Chromium, Firefox and WebKit"
  tools/setup.sh build -DQB_WEB_TESTS=ON
  (cd build && ctest --output-on-failure -L web)
  exit 0
fi

step "the packages"
tools/setup.sh tests --packages-only
step "build and test"
tools/setup.sh build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300 -LE 'web|windows')
[ "$quick" -eq 1 ] && exit 0

# The libraries the browser and Windows builds link, built from Debian's sources the first
# time (each a step of its own, whose time tells a fresh machine from a warm one).
step "the wasm libraries"
tools/make-web-libs.sh >/dev/null
step "the browser build in Chromium, Firefox and WebKit"
tools/setup.sh build -DQB_WEB_TESTS=ON
(cd build && ctest --output-on-failure -L web)

# The show never frees what lives until exit, and Mesa keeps its own allocations, so
# leak reports say nothing here; every other finding ends the run.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
step "AddressSanitizer + UndefinedBehaviorSanitizer: build and test"
tools/setup.sh build-asan -DQB_SANITIZE=address
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 600)

step "AddressSanitizer + UndefinedBehaviorSanitizer: the whole show captured"
build-asan/tools/capture/quillonbrasket-capture --data data --quiet

step "ThreadSanitizer: sound tests"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sound/tsan_suppressions.txt
cmake -S . -B build-tsan -DQB_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target sound_tests
(cd build-tsan && ctest --output-on-failure --timeout 600 -L sound)

step "the Windows libraries"
tools/make-windows-libs.sh >/dev/null
step "Windows: the zip, cross-built with MinGW-w64"
zip=$(tools/make-windows.sh build-windows | tail -n 1)

step "Windows: unit tests under Wine"
# A Wine prefix of the step's own (made from the project's, which a first run creates
# here, before any Windows program runs), and an X server for the tests that open a GL
# context (Wine draws GL on X).
rm -rf build-windows/wine build-windows/xvfb-display
tools/windows/wine-run.sh --clone-prefix "$PWD/build-windows/wine"
cmake -S . -B build-windows/build -DBUILD_TESTING=ON >/dev/null
cmake --build build-windows/build -j "$jobs"
: > build-windows/xvfb-display
Xvfb -screen 0 1024x768x24 -displayfd 3 -nolisten tcp 3>build-windows/xvfb-display >/dev/null 2>&1 &
xvfb_pid=$!
stop_windows_step() {
  WINEPREFIX="$PWD/build-windows/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap 'stop_windows_step; printf "\n== done in %d s\n" "$SECONDS"' EXIT
for _ in $(seq 100); do
  [ -s build-windows/xvfb-display ] && break
  sleep 0.1
done
(cd build-windows/build && DISPLAY=":$(head -n 1 ../xvfb-display)" QB_WINE_PREFIX="$PWD/../wine" \
  ctest --output-on-failure -j "$jobs" --timeout 600)
stop_windows_step

step "Windows: the zip's programs under Wine, end to end"
cmake -S . -B build -DQB_WINDOWS_ZIP="$zip" >/dev/null
cmake --build build -j "$jobs" --target windows_tests
# One at a time: each runs Wine, an X server and a sound server.
(cd build && ctest --output-on-failure --timeout 900 -L windows)
