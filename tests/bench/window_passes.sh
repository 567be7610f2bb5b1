#!/usr/bin/env bash
# Window benchmark, not part of the suite: passes per second of the show fullscreen on a
# 1024x768 Xvfb against the show in a 1024x768 window (--window=1024x768) on the same
# server, the runs alternating so that a change of the machine's load falls on both alike.
# Each run plays the show with SDL's silent audio driver for SECONDS from its first frame;
# a preloaded library notes every present, and the passes counted are those from 1 s after
# the first present to the end of the run.
#
#   tests/bench/window_passes.sh [-n RUNS] [--seconds S] [--build DIR]
#
# Needs a build with the show and tests/host's present_log (tools/setup.sh build).
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=3
seconds=12
build=build
while [ $# -gt 0 ]; do
    case "$1" in
        -n) runs=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        *) echo "usage: $0 [-n RUNS] [--seconds S] [--build DIR]" >&2; exit 2 ;;
    esac
done
build=$(realpath "$build")
show=$build/host/quillonbrasket
preload=$build/tests/host/libpresent_log.so
for f in "$show" "$preload"; do
    [ -e "$f" ] || { echo "window_passes.sh: no $f; build first (tools/setup.sh build)" >&2; exit 1; }
done

work=$(mktemp -d)
. tests/bench/common.sh
cleanup() {
    stop_x_server
    rm -rf "$work"
}
trap cleanup EXIT

start_x_server window_passes.sh "$work/xvfb.log" Xvfb -screen 0 1024x768x24 -nolisten tcp

# One run: the presents' times into $work/NAME_K.log.
run_show() {
    local name=$1 k=$2 pid
    shift 2
    local log=$work/${name}_$k.log
    (
        unset WAYLAND_DISPLAY SDL_VIDEODRIVER QB_RENDER_SCALE
        export SDL_AUDIODRIVER=dummy QB_PRESENT_LOG=$log LD_PRELOAD=$preload
        exec "$show" "$@"
    ) 2>"$work/${name}_$k.err" &
    pid=$!
    for _ in $(seq 1 400); do
        [ -s "$log" ] && break
        sleep 0.05
    done
    sleep "$seconds"
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    sleep 0.3
}

# Passes per second of one run, from 1 s after its first present.
passes_per_s() {
    awk 'NR == 1 { first = $1 } $1 >= first + 1 { if (!n++) from = $1; to = $1 }
         END { if (n > 1) printf "%.1f\n", (n - 1) / (to - from); else print "0" }' "$1"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for k in $(seq 1 "$runs"); do
    run_show fullscreen "$k"
    run_show window "$k" --window=1024x768
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

printf 'Xvfb 1024x768x24, %d runs of %d s each; load %s before, %s after\n' "$runs" "$seconds" \
    "$load_before" "$load_after"
for name in fullscreen window; do
    printf '%-11s' "$name"
    for k in $(seq 1 "$runs"); do printf ' %7s' "$(passes_per_s "$work/${name}_$k.log")"; done
    printf '  passes/s\n'
done
