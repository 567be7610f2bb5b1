#!/usr/bin/env bash
# The web build in Chromium, Firefox ESR and WebKitGTK: builds the site (tools/make-web.sh),
# captures the same clocks natively, and runs web_test.js over both.
#   web_test.sh CAPTURE_TOOL WORK_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
capture_tool="$1"
work="$2"

"$root/tools/install-packages.sh" --no-recommends web-test chromium firefox-esr webkit2gtk-driver node-ws \
  openbox xvfb pulseaudio

site=$("$root/tools/make-web.sh" "$work/site" | tail -n 1)

failures=0
check() {  # check WHAT COMMAND...: the command's status decides
  local what=$1
  shift
  if "$@"; then echo "ok      $what"; else echo "FAILED  $what"; failures=$((failures + 1)); fi
}

# The site's folder holds the site and nothing else.
listing=$(cd "$site" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
want="./clock.js ./data ./data/f.mp3 ./data/fft.jpg ./data/fog.jpg ./data/logo.jpg ./data/star.jpg ./data/text.jpg ./icon.png ./index.html ./manifest.webmanifest ./page.js ./quillonbrasket.js ./quillonbrasket.wasm "
check "make-web: only the site in its folder: $listing" test "$listing" = "$want"

# serve-web.sh serves it, the program with its type; a second server on the same port is
# told in one line.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$root/tools/serve-web.sh" "$site" "$port" >"$work/serve.out" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q "^http" "$work/serve.out" && break; sleep 0.1; done
type=$(python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).headers["Content-Type"])' \
  "http://127.0.0.1:$port/quillonbrasket.wasm" 2>&1 || true)
check "serve-web: $(head -n 1 "$work/serve.out") serves the program as $type" test "$type" = application/wasm
status=0
"$root/tools/serve-web.sh" "$site" "$port" >/dev/null 2>"$work/busy.err" || status=$?
told_once() { [ "$status" -ne 0 ] && [ "$(wc -l <"$work/busy.err")" -eq 1 ] && grep -q "port $port: already in use" "$work/busy.err"; }
check "serve-web on a busy port: status $status, $(cat "$work/busy.err")" told_once
kill "$server"

# A dozen clocks across the show: the opening bar, the logo, both spirals, the sprites,
# the scatter, the scroller and the closing flash.
clocks=0,500,1500,4000,7000,15000,43000,62000,68000,80000,102000,112000,129800
rm -rf "$work/native"
mkdir -p "$work/native"
tr , '\n' <<<"$clocks" >"$work/clocks.txt"
(cd "$root" && "$capture_tool" --quiet --data data --clocks "$work/clocks.txt" --frames "$work/native")

node "$here/web_test.js" "$site" "$work/native" "$clocks" || failures=$((failures + 1))
[ "$failures" -eq 0 ]
