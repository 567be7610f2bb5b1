#!/usr/bin/env bash
# Serves the site tools/make-web.sh built (default build-web/) on this machine and prints
# the address to open.
#   tools/serve-web.sh [SITEDIR] [PORT]
set -euo pipefail
cd "$(dirname "$0")/.."
site="${1:-build-web}"
port="${2:-8021}"
if [ ! -f "$site/index.html" ]; then
  echo "serve-web: $site/index.html: not built; run tools/make-web.sh first" >&2
  exit 1
fi
echo "http://localhost:$port/"
exec python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port"
