#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite, then the browser build's test in headless
# Chromium, then runs the suite again in an
# AddressSanitizer + UndefinedBehaviorSanitizer build together with a full-show capture,
# and the sound tests under ThreadSanitizer. Tests that need a display start their own
# Xvfb; sound tests use SDL's dummy and disk drivers.
#   --quick   the plain build's suite only
#   --web     only the browser build's test in headless Chromium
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
  step "the browser build in headless Chromium"
  tools/setup.sh build -DQB_WEB_TESTS=ON
  (cd build && ctest --output-on-failure -L web)
  exit 0
fi

step "build and test"
tools/setup.sh build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300 -LE web)
[ "$quick" -eq 1 ] && exit 0

step "the browser build in headless Chromium"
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
