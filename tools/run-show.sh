#!/usr/bin/env bash
# Sets up, builds and starts the show from the repository root (it reads ./data).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build
exec build/host/quillonbrasket
