#!/usr/bin/env bash
# Sets up and builds the programs only (no tests), then starts the show from the
# repository root (it reads ./data), passing on its options (tools/run-show.sh --help).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh show build
exec build/host/quillonbrasket "$@"
