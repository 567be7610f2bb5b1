#!/usr/bin/env bash
# Display mode benchmark, not part of the suite: on Xorg's dummy driver (root and
# xserver-xorg-video-dummy needed) the show is started, switches its output to 800x600 and
# is killed with SIGKILL, N times; each time the ms from the kill to the desktop's mode back
# (polled with xrandr, about 5 ms apart) and the guardian's memory while the show ran.
#
#   tests/bench/mode_restore.sh [-n RUNS] [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/bench/common.sh
read_runs_and_build mode_restore.sh 20 "$@"

work=$(mktemp -d)
cleanup() {
    stop_x_server
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/data"
start_x_server mode_restore.sh /dev/null Xorg -config "$PWD/tests/common/xorg-dummy.conf" -logfile "$work/xorg.log" \
    -nolisten tcp -noreset

screen_size() { xrandr --current | sed -n 's/.*current \([0-9]*\) x \([0-9]*\),.*/\1x\2/p'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$work/ms"
: >"$work/rss"
for _ in $(seq 1 "$runs"); do
    (cd "$work" && SDL_AUDIODRIVER=dummy exec "$show") >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1 400); do [ "$(screen_size)" = 800x600 ] && break; sleep 0.025; done
    [ "$(screen_size)" = 800x600 ] || { echo "mode_restore.sh: the show did not switch" >&2; exit 1; }
    guardian=$(ps -o pid=,comm= --ppid "$pid" | awk '$2 == "qb-mode-guard" { print $1 }')
    [ -n "$guardian" ] && awk '/^VmRSS/ { rss = $2 } END { printf "%s ", rss }' "/proc/$guardian/status" >>"$work/rss" &&
        awk '/^Pss:/ { print $2 }' "/proc/$guardian/smaps_rollup" >>"$work/rss"
    t0=$EPOCHREALTIME
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    while [ "$(screen_size)" != 1024x768 ]; do
        awk -v t0="$t0" -v t1="$EPOCHREALTIME" 'BEGIN { exit !((t1 - t0) > 5) }' && { echo "mode_restore.sh: not back in 5 s" >&2; exit 1; }
    done
    awk -v t0="$t0" -v t1="$EPOCHREALTIME" 'BEGIN { printf "%.1f\n", (t1 - t0) * 1000 }' >>"$work/ms"
    sleep 0.3
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
printf 'Xorg dummy, %s SIGKILLs; load %s before, %s after\n' "$runs" "$load_before" "$load_after"
sort -n "$work/ms" | awk '{ a[NR] = $1 } END { printf "kill -> desktop mode back: median %.1f ms, max %.1f ms (xrandr polls)\n", NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2, a[NR] }'
sort -n "$work/rss" | awk '{ rss[NR] = $1; pss[NR] = $2 } END { if (NR) printf "guardian memory while the show runs: RSS %d kB, PSS %d kB (median)\n", rss[int((NR + 1) / 2)], pss[int((NR + 1) / 2)] }'
