#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. Tests that need a display start their
# own Xvfb; sound tests use SDL's dummy and disk drivers.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 300
