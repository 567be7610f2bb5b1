#!/usr/bin/env bash
# The web build in headless Chromium: builds the site (tools/make-web.sh), captures the
# same clocks natively, and runs web_test.js over both.
#   web_test.sh CAPTURE_TOOL WORK_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
capture_tool="$1"
work="$2"

"$root/tools/install-packages.sh" --no-recommends web-test chromium

site=$("$root/tools/make-web.sh" "$work/site" | tail -n 1)

# A dozen clocks across the show: the opening bar, the logo, both spirals, the sprites,
# the scatter, the scroller and the closing flash.
clocks=0,500,1500,4000,7000,15000,43000,62000,68000,80000,102000,112000,129800
rm -rf "$work/native"
mkdir -p "$work/native"
tr , '\n' <<<"$clocks" >"$work/clocks.txt"
(cd "$root" && "$capture_tool" --quiet --data data --clocks "$work/clocks.txt" --frames "$work/native")

node "$here/web_test.js" "$site" "$work/native" "$clocks"
