#!/usr/bin/env bash
# Loop benchmark, not part of the suite: resident memory and open file descriptors at every
# start of a looping run, in the capture tool (a dry run of LOOPS runs at 10 passes a
# second) and in the show itself (--loop --window on a 1024x768 Xvfb with SDL's silent
# audio driver, RUNS real runs of 131 s each). Each start is the start-up trace's line
# "show starts again"; the figures are read from /proc just then.
#
#   tests/bench/loop_memory.sh [--loops LOOPS] [--live RUNS] [--build DIR]
#
# Defaults: 100 capture runs, 5 live runs (about 11 minutes); --live 0 leaves the show out.
set -euo pipefail
cd "$(dirname "$0")/../.."
loops=100
live=5
build=build
while [ $# -gt 0 ]; do
    case "$1" in
        --loops) loops=$2; shift 2 ;;
        --live) live=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        *) echo "usage: $0 [--loops LOOPS] [--live RUNS] [--build DIR]" >&2; exit 2 ;;
    esac
done
build=$(realpath "$build")
capture=$build/tools/capture/quillonbrasket-capture
show=$build/host/quillonbrasket
for f in "$capture" "$show"; do
    [ -x "$f" ] || { echo "loop_memory.sh: no $f; build first (tools/setup.sh build)" >&2; exit 1; }
done

work=$(mktemp -d)
. tests/bench/common.sh
watched=
cleanup() {
    [ -n "$watched" ] && kill "$watched" 2>/dev/null && wait "$watched" 2>/dev/null
    stop_x_server
    rm -rf "$work"
}
trap cleanup EXIT

# watch_starts NAME PID TRACE WANT: one line per start of the show again, until WANT starts
# were seen or the process ended: its number, seconds since the watch began, VmRSS in kB
# and the open descriptors; then the first and the last start's figures side by side.
watch_starts() {
    local name=$1 pid=$2 trace=$3 want=$4 seen=0 began rss fds first_rss= first_fds=
    began=$(date +%s.%N)
    while [ "$seen" -lt "$want" ] && kill -0 "$pid" 2>/dev/null; do
        local now_seen
        now_seen=$(grep -c 'show starts again' "$trace" || true)
        if [ "$now_seen" -gt "$seen" ]; then
            seen=$now_seen
            rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
            fds=$(( $(ls "/proc/$pid/fd" | wc -l) ))
            [ -z "$first_rss" ] && first_rss=$rss first_fds=$fds
            printf '%s start %3d  %7.1f s  %7d kB  %3d fds\n' "$name" "$seen" \
                "$(echo "$(date +%s.%N) - $began" | bc)" "$rss" "$fds"
        fi
        sleep 0.05
    done
    echo "$name: $seen starts; first: $first_rss kB, $first_fds fds; last: $rss kB, $fds fds"
}

data=$(realpath data)
QB_TRACE=1 "$capture" --quiet --data "$data" --fps 10 --loop $((loops + 1)) 2>"$work/capture.trace" &
watched=$!
watch_starts capture "$watched" "$work/capture.trace" "$loops"
wait "$watched"
watched=

if [ "$live" -gt 0 ]; then
    start_x_server loop_memory.sh "$work/xvfb.log" Xvfb -screen 0 1024x768x24 -nolisten tcp
    (cd "$(dirname "$data")" && QB_TRACE=1 SDL_AUDIODRIVER=dummy exec "$show" --loop --window=800x600) \
        2>"$work/show.trace" &
    watched=$!
    watch_starts show "$watched" "$work/show.trace" "$live"
    kill -TERM "$watched"
    wait "$watched" || true
    watched=
fi
