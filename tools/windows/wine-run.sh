#!/bin/sh
# Runs a Windows program under Wine in a Wine prefix of the project's own, created once,
# with DLL folders on Wine's search path; the program's exit status is this script's.
#   tools/windows/wine-run.sh [--dlls DIR]... PROGRAM.exe [ARGUMENT...]
#   tools/windows/wine-run.sh --clone-prefix DIR
#       a Wine prefix of its own at DIR, as a copy of the project's (its files hard links,
#       but for the registry's, which wineserver rewrites in place when they have more than
#       one link): for a test whose Wine must not share a wineserver, and so a desktop and
#       display settings, with another's.
# The prefix is $QB_WINE_PREFIX when set, else one per Wine version in the user's cache
# folder. Wine never installs Mono or Gecko here, writes no menu entries and prints no
# debug channels; nothing lands in ~/.wine.
set -eu

clone=""
if [ "${1:-}" = --clone-prefix ]; then
    [ $# -eq 2 ] || { echo "wine-run: --clone-prefix needs a folder" >&2; exit 2; }
    clone=$2
    shift 2
fi
winepath=""
while [ "${1:-}" = --dlls ]; do
    [ $# -ge 2 ] || { echo "wine-run: --dlls needs a folder" >&2; exit 2; }
    dir=$(cd "$2" && pwd)
    # Wine's Z: drive is the Unix root.
    winepath="${winepath:+$winepath;}Z:$(printf '%s' "$dir" | tr / '\\')"
    shift 2
done
if [ $# -eq 0 ] && [ -z "$clone" ]; then
    echo "usage: $0 [--dlls DIR]... PROGRAM.exe [ARGUMENT...]" >&2
    exit 2
fi

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine
if [ -z "${QB_WINE_PREFIX:-}" ]; then
    version=$(dpkg-query -W -f '${Version}' wine64 2>/dev/null || echo unknown)
    QB_WINE_PREFIX="${XDG_CACHE_HOME:-$HOME/.cache}/quillonbrasket/wine-prefix/$(printf '%s' "$version" | tr ':~+' '___')"
fi
# Everything below runs Wine, so the prefix and its settings come first.
export WINEPREFIX="$QB_WINE_PREFIX"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
# Wine 8's PulseAudio driver keeps 3 periods of 10 ms in the server, whatever buffer the
# program asks WASAPI for, and its threads run at normal priority: on a busy machine the
# music then breaks up (dozens of silent gaps a minute). libpulse's own latency setting
# gives the server a longer buffer and Wine a longer period. Set (even empty, for
# libpulse's default) by the caller, it is left alone.
export PULSE_LATENCY_MSEC="${PULSE_LATENCY_MSEC-100}"
if [ -n "$winepath" ]; then
    export WINEPATH="$winepath${WINEPATH:+;$WINEPATH}"
fi

# A fresh prefix takes several seconds to set up: made once, under a lock, so tests that
# start together wait for the first one instead of racing it.
if [ ! -f "$WINEPREFIX/.ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.ready" ]; then
            # No display: wineboot needs none, and must not pop up on the caller's.
            DISPLAY="" WAYLAND_DISPLAY="" "$wine" wineboot --init >/dev/null 2>&1 || true
            /usr/lib/wine/wineserver -w 2>/dev/null || wineserver -w
            [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-run: could not create the Wine prefix $WINEPREFIX" >&2; exit 1; }
            touch "$WINEPREFIX/.ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi

if [ -n "$clone" ]; then
    cp -al "$WINEPREFIX" "$clone"
    # wineserver saves a registry file with other links in place, so a setting made in one
    # clone would reach the project's prefix and every clone: these are copies of their own.
    for hive in "$WINEPREFIX"/*.reg; do
        cp --remove-destination "$hive" "$clone/$(basename "$hive")"
    done
    exit 0
fi
exec "$wine" "$@"
