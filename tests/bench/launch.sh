#!/usr/bin/env bash
# Launch benchmark, not part of the suite: starts its own Xvfb, runs the show N times with
# QB_TRACE=1 and SDL's silent audio driver, and prints one table per build: launch (exec)
# to the first frame presented, median and max, then the median of every start-up step the
# trace names (wall and CPU ms since the program began). With several builds their runs
# alternate, so that a change in the machine's load falls on each alike.
#
#   tests/bench/launch.sh [-n RUNS] [--heavy] [--floor] [--music FILE] [--screen WxHxD] [--build DIR]...
#
#   -n RUNS         runs of the show per build (default 10)
#   --heavy         a capture dry run of the whole show loops beside every run (a second
#                   job that wants both cores, as a busy machine would)
#   --floor         also runs bare_first_frame of the last build, alternating with the
#                   show, two ways: an SDL window's first cleared frame and nothing else,
#                   the least any program drawing with OpenGL here takes to its first frame;
#                   and with --target, the frame cleared in an offscreen framebuffer and
#                   copied into the window, the least a program drawing as the show does
#                   (into a frame target) takes
#   --music FILE    the show plays this MP3 in place of data/f.mp3 (e.g. a long one)
#   --screen WxHxD  the Xvfb screen (default 1024x768x24)
#   --build DIR     a build folder holding host/quillonbrasket (default ./build); repeat it
#                   to compare builds, e.g. --build build-main --build build
#
# Installs Xvfb when it is missing, and makes ./build (tools/setup.sh show build) when no build
# is named and there is none.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/install-packages.sh --no-recommends launch.sh xvfb

runs=10
heavy=0
floor=0
screen=1024x768x24
builds=()
music=
while [ $# -gt 0 ]; do
    case "$1" in
        -n) runs=$2; shift 2 ;;
        --heavy) heavy=1; shift ;;
        --floor) floor=1; shift ;;
        --music) music=$(realpath "$2"); shift 2 ;;
        --screen) screen=$2; shift 2 ;;
        --build) builds+=("$(realpath "$2")"); shift 2 ;;
        *) echo "usage: $0 [-n RUNS] [--heavy] [--floor] [--music FILE] [--screen WxHxD] [--build DIR]..." >&2; exit 2 ;;
    esac
done
if [ ${#builds[@]} -eq 0 ]; then
    [ -x build/host/quillonbrasket ] || tools/setup.sh show build >&2
    builds=("$(realpath build)")
fi
for build in "${builds[@]}"; do
    [ -x "$build/host/quillonbrasket" ] || { echo "launch.sh: no $build/host/quillonbrasket; build first (tools/setup.sh build)" >&2; exit 1; }
done
capture=${builds[-1]}/tools/capture/quillonbrasket-capture
bare=${builds[-1]}/tests/bench/bare_first_frame
[ "$floor" = 0 ] || [ -x "$bare" ] || { echo "launch.sh: --floor needs $bare" >&2; exit 1; }

work=$(mktemp -d)
. tests/bench/common.sh
heavy_pid=
cleanup() {
    [ -n "$heavy_pid" ] && kill "$heavy_pid" 2>/dev/null && wait "$heavy_pid" 2>/dev/null
    stop_x_server
    rm -rf "$work"
}
trap cleanup EXIT

# The show reads ./data: the repository's, or a copy whose music is the one given.
show_dir=$PWD
if [ -n "$music" ]; then
    show_dir=$work/show
    mkdir -p "$show_dir/data"
    for f in data/*.jpg; do ln -s "$PWD/$f" "$show_dir/$f"; done
    ln -s "$music" "$show_dir/data/f.mp3"
fi

start_x_server launch.sh "$work/xvfb.log" Xvfb -screen 0 "$screen" -nolisten tcp

if [ "$heavy" = 1 ]; then
    [ -x "$capture" ] || { echo "launch.sh: --heavy needs $capture" >&2; exit 1; }
    # The loop takes its capture down with it when it is stopped.
    (
        trap '[ -n "${job:-}" ] && kill "$job" 2>/dev/null; exit 0' TERM
        while :; do
            "$capture" --quiet >/dev/null 2>&1 &
            job=$!
            wait "$job" || sleep 1
        done
    ) &
    heavy_pid=$!
    sleep 2  # let it get past its own start-up
fi

# One run of build B: the exec time goes to $work/B_K.t0, the trace to $work/B_K.err; the
# show is asked to quit (SIGTERM) once its first frame is out.
run_show() {
    local b=$1 k=$2 show=${builds[$1]}/host/quillonbrasket
    local err=$work/${b}_$k.err pid
    (
        unset WAYLAND_DISPLAY SDL_VIDEODRIVER QB_RENDER_SCALE
        export QB_TRACE=1 SDL_AUDIODRIVER=dummy
        cd "$show_dir"
        echo "$EPOCHREALTIME" >"$work/${b}_$k.t0"
        exec "$show"
    ) 2>"$err" &
    pid=$!
    for _ in $(seq 1 300); do
        grep -q "first frame presented" "$err" 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    grep -q "first frame presented" "$err" || { echo "launch.sh: $show drew no frame:" >&2; cat "$err" >&2; exit 1; }
    sleep 0.3
}

# One run of the bare program with the options given; its exec to first frame (ms) is
# appended to $work/floor$1.
run_bare() {
    local t0 line
    t0=$EPOCHREALTIME
    line=$(unset WAYLAND_DISPLAY SDL_VIDEODRIVER; "$bare" "$@" 2>&1 >/dev/null | grep "first frame presented at") ||
        { echo "launch.sh: $bare $* drew no frame" >&2; exit 1; }
    awk -v t0="$t0" -v t1="${line##* }" 'BEGIN { printf "%.1f\n", (t1 - t0) * 1000 }' >>"$work/floor$*"
    sleep 0.3
}

# Per run: "step<TAB>wall ms<TAB>cpu ms" rows, the loader and the whole launch included.
trace_rows() {
    awk -v t0="$(cat "$1.t0")" '
        /^trace: the loader ran/ {
            # The wall-clock time of the launch, or (older builds) the kernel count of the
            # loader time, good to 10 ms.
            if (match($0, /then, [0-9.]+ s since/))
                loader_ms = (substr($0, RSTART + 6, RLENGTH - 14) - t0) * 1000
            else
                loader_ms = $5
            printf "exec -> program start\t%.1f\t-\t-\n", loader_ms
            next
        }
        /^trace: / {
            # Older builds trace the CPU time of the whole program only.
            wall = $2; cpu = $5; thread = $7 == "this" ? $9 : "-"
            step = $0; sub(/^trace: +[0-9.]+ ms +\(cpu +[0-9.]+ ms(, this thread +[0-9.]+ ms)?\) +/, "", step)
            sub(/: \.\/data\/[a-z]+\.jpg/, ": one picture", step)
            if (step ~ /one picture/) { if (++seen[step] > 1) next }
            printf "%s\t%.1f\t%.1f\t%s\n", step, wall, cpu, thread
            if (step == "first frame presented")
                printf "LAUNCH -> FIRST FRAME (exec to present)\t%.1f\t%.1f\t%s\n", loader_ms + wall, cpu, thread
        }' "$1.err"
}

# Steps in the order of the first run; median and max of each over the runs.
print_table() {
    awk -F'\t' '
        function median(list, n,    a, i, j, t) {
            n = split(list, a, " ")
            for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j] + 0 < a[j - 1] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        function maximum(list,    a, n, i, m) {
            n = split(list, a, " "); m = a[1]
            for (i = 2; i <= n; i++) if (a[i] + 0 > m + 0) m = a[i]
            return m
        }
        !($1 in wall) { order[++steps] = $1 }
        { wall[$1] = wall[$1] " " $2; if ($3 != "-") cpu[$1] = cpu[$1] " " $3; if ($4 != "-") thread[$1] = thread[$1] " " $4 }
        END {
            printf "%-58s %8s %8s %8s %8s\n", "step (ms since program start)", "median", "max", "cpu", "thread"
            for (i = 1; i <= steps; i++) {
                s = order[i]
                c = (s in cpu ? sprintf("%8.1f", median(cpu[s])) : sprintf("%8s", "-")) " " \
                    (s in thread ? sprintf("%8.1f", median(thread[s])) : sprintf("%8s", "-"))
                printf "%-58s %8.1f %8.1f %s\n", s, median(wall[s]), maximum(wall[s]), c
            }
            printf "(median and max: wall ms; cpu: median CPU ms of the whole program, thread: of the\n"
            printf " thread that reached the step, the main thread but for the steps done ahead)\n"
        }' "$1"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for k in $(seq 1 "$runs"); do
    for b in "${!builds[@]}"; do
        run_show "$b" "$k"
    done
    if [ "$floor" = 1 ]; then
        run_bare
        run_bare --target
    fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

mode="Xvfb $screen, $runs runs per build"
[ "$heavy" = 1 ] && mode="$mode, capture dry run beside"
[ -n "$music" ] && mode="$mode, music $(basename "$music")"
printf '\n%s; load %s before, %s after\n' "$mode" "$load_before" "$load_after"
for b in "${!builds[@]}"; do
    for k in $(seq 1 "$runs"); do trace_rows "$work/${b}_$k"; done >"$work/rows_$b.tsv"
    printf '\n%s\n' "${builds[$b]}/host/quillonbrasket"
    print_table "$work/rows_$b.tsv"
done
if [ "$floor" = 1 ]; then
    for way in "" --target; do
        printf '\n%s\n' "$bare${way:+ $way}"
        sort -n "$work/floor$way" | awk '{ a[NR] = $1 } END {
            m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
            printf "%-58s %8.1f %8.1f\n", "LAUNCH -> FIRST FRAME (exec to swap), median and max", m, a[NR] }'
    done
fi
