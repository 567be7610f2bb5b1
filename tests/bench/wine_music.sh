#!/usr/bin/env bash
# Wine benchmark, not part of the suite: the show for Windows under Wine against the Linux
# build, the runs alternating on one Xvfb (1024x768) and one private PulseAudio null sink at
# 44100 Hz whose monitor is recorded for every run. Each run plays SECONDS from the first
# frame, then Esc. Per run:
#   exit      the exit code (hang: no exit 15 s after Esc)
#   play      launch to the music's play call, ms (QB_TRACE)
#   frame     launch to the first frame presented, ms
#   heard     launch to the first sound in the recording, ms
#   gaps      silent stretches of 3 ms or more inside the recorded music, their total and
#             the longest, ms
#   passes/s  frames presented per second from the first frame to the last pass
#   cpu/pass  CPU ms of the whole process per frame over the same span
#   offset    the clock of the last pass, taken back 200 ms, less the music heard 200 ms
#             before that pass (the frames of the recording from the music's onset, gaps
#             left out), ms: positive, the picture runs ahead of the sound. The clock
#             includes its look-ahead to the screen (about a pass) and the recorder's start
#             is known to some ms: the Linux row is the yardstick.
#
#   tests/bench/wine_music.sh [-n RUNS] [--seconds S] [--busy N] [--build DIR] [--wine-build DIR]
#                             [--windows NAME[:VAR=VALUE,...]]... [--launcher FILE]
#
#   --busy N      N busy loops run beside the shows (a machine at load N)
#   --build DIR   the Linux build (default ./build)
#   --wine-build  the cross build holding host/quillonbrasket.exe (default ./build-win)
#   --windows     a Windows row: a name and the environment its Wine gets (repeat to compare,
#                 e.g. --windows default --windows short:PULSE_LATENCY_MSEC=); default one row
#   --launcher F  two more rows, the show started by the tests' launcher (F, its launcher.exe
#                 in the Linux build's tests/windows): "console", in a console of its own as
#                 from a command prompt (its lines read from the console once it has ended),
#                 and "explorer", as Explorer starts it (its lines read from its log file).
#                 Their launch is the launcher's, whose own start under Wine is counted in.
#
# Needs Xvfb, PulseAudio, xdotool, Wine, python3 and the libraries of
# tools/make-windows-libs.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
runs=3
seconds=15
busy=0
build=build
wine_build=build-win
rows=()
launcher=""
while [ $# -gt 0 ]; do
    case "$1" in
        -n) runs=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --busy) busy=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --wine-build) wine_build=$2; shift 2 ;;
        --windows) rows+=("$2"); shift 2 ;;
        --launcher) launcher=$(realpath "$2"); shift 2 ;;
        *) echo "usage: $0 [-n RUNS] [--seconds S] [--busy N] [--build DIR] [--wine-build DIR] [--windows NAME[:VAR=VALUE,...]]... [--launcher FILE]" >&2; exit 2 ;;
    esac
done
[ ${#rows[@]} -gt 0 ] || rows=(windows)
show=$(realpath "$build")/host/quillonbrasket
exe=$(realpath "$wine_build")/host/quillonbrasket.exe
libs=$(tools/make-windows-libs.sh | tail -n 1)
for f in "$show" "$exe"; do
    [ -e "$f" ] || { echo "wine_music.sh: no $f; build first" >&2; exit 1; }
done

work=$(mktemp -d)
if [ -n "$launcher" ]; then
    # The launched show finds its DLLs and data\ beside it, as in the zip (Explorer starts
    # it in its own folder): a copy of the program with them, named as Windows names it.
    mkdir "$work/program"
    cp "$exe" "$libs"/bin/*.dll "$work/program/"
    cp -r data "$work/program/"
    exe_windows="Z:$(printf '%s' "$work/program/quillonbrasket.exe" | tr / '\\')"
    prefix=$(tools/windows/wine-run.sh cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
    log_file=$(WINEDEBUG=-all tools/windows/wine-run.sh winepath -u "$prefix\\quillonbrasket\\quillonbrasket.log" 2>/dev/null)
fi
. tests/bench/common.sh
pids=()
cleanup() {
    for p in "${pids[@]}" $x_server_pid; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

start_x_server wine_music.sh "$work/xvfb.log" Xvfb -screen 0 1024x768x24 -nolisten tcp

start_pulse_server wine_music.sh "$work/pulse" "$work/pulse.log"
pids+=("$pulse_pid")
# One recording of the whole bench: its samples are timed from its end (the time it is
# stopped less its length), as a recorder's start under load comes late by an unknown
# part of a second.
record_monitor "$work/all.raw"
recorder=$!
pids+=($recorder)
sleep 1

# One run: NAME K ENV PROGRAM...; the recording, the output and the times into $work.
run_show() {
    local name=$1 k=$2 env=$3 pid window
    shift 3
    local out=$work/${name}_$k.out
    date +%s.%N >"$work/${name}_$k.launch"
    (
        unset WAYLAND_DISPLAY SDL_VIDEODRIVER SDL_AUDIODRIVER QB_RENDER_SCALE
        export QB_TRACE=1
        if [ -n "$env" ]; then
            IFS=, read -r -a vars <<<"$env"
            for v in "${vars[@]}"; do export "${v?}"; done
        fi
        exec "$@"
    ) >"$out" 2>&1 &
    pid=$!
    # Through the launcher the lines come only at the end: the window tells the start.
    if [ "$name" = console ] || [ "$name" = explorer ]; then
        for _ in $(seq 1 600); do xdotool search --name holmquaver >/dev/null 2>&1 && break; sleep 0.1; done
        sleep 2
    else
        for _ in $(seq 1 600); do grep -q "first frame presented" "$out" && break; sleep 0.1; done
    fi
    sleep "$seconds"
    window=$(xdotool search --name holmquaver | head -1 || true)
    [ -n "$window" ] && xdotool key --window "$window" Escape
    for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        echo hang >"$work/${name}_$k.exit"
        kill "$pid"
    fi
    local code=0
    wait "$pid" || code=$?
    [ -s "$work/${name}_$k.exit" ] || echo "$code" >"$work/${name}_$k.exit"
    if [ "$name" = console ]; then
        sed -n 's/^console //p' "$out" >"$out.lines"
        mv "$out.lines" "$out"
    elif [ "$name" = explorer ]; then
        cat "$log_file" >"$out"
    fi
    date +%s.%N >"$work/${name}_$k.ended"
    sleep 1
}

busy_pids=()
for _ in $(seq 1 "$busy"); do
    (while :; do :; done) &
    busy_pids+=($!)
done
pids+=("${busy_pids[@]}")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for k in $(seq 1 "$runs"); do
    run_show linux "$k" "" "$show"
    for row in "${rows[@]}"; do
        name=${row%%:*}
        env=""
        [ "$row" != "$name" ] && env=${row#*:}
        run_show "$name" "$k" "$env" tools/windows/wine-run.sh --dlls "$libs/bin" "$exe"
    done
    if [ -n "$launcher" ]; then
        for row in console explorer; do
            mode=$([ "$row" = console ] && echo console || echo shell)
            run_show "$row" "$k" "" tools/windows/wine-run.sh "$launcher" "$mode" "$exe_windows"
        done
    fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
for p in "${busy_pids[@]}"; do kill "$p" 2>/dev/null || true; done
sleep 0.5
date +%s.%N >"$work/all.end"
kill "$recorder"
wait "$recorder" 2>/dev/null || true

printf 'Xvfb 1024x768x24, PulseAudio null sink; %d runs of %d s each, %d busy loops; load %s before, %s after\n' \
    "$runs" "$seconds" "$busy" "$load_before" "$load_after"
names=(linux)
for row in "${rows[@]}"; do names+=("${row%%:*}"); done
[ -n "$launcher" ] && names+=(console explorer)
python3 - "$work" "$runs" "${names[@]}" <<'EOF'
import array, re, sys
work, runs, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rate, gap_frames = 44100, 132  # 3 ms

audio = array.array("f")
data = open(work + "/all.raw", "rb").read()
audio.frombytes(data[: len(data) // 8 * 8])
n = len(audio) // 2
# The time of sample 0, from the recording's end.
zero_s = float(open(work + "/all.end").read()) - n / rate
loud = lambda i: abs(audio[2 * i]) > 1e-4 or abs(audio[2 * i + 1]) > 1e-4
silent = lambda i: abs(audio[2 * i]) <= 1e-6 and abs(audio[2 * i + 1]) <= 1e-6
index_at = lambda t: max(0, min(n, int(round((t - zero_s) * rate))))

def run_figures(base):
    text = open(base + ".out", errors="replace").read()
    f = {"exit": open(base + ".exit").read().strip()}
    launch = float(open(base + ".launch").read())
    ended = float(open(base + ".ended").read())
    epoch = re.search(r"times below count from then, ([0-9.]+) s since the epoch", text)
    def step(pattern):
        m = re.search(r"trace:\s+([0-9.]+) ms  \(cpu\s+([0-9.]+) ms.*" + pattern, text)
        return (float(m.group(1)), float(m.group(2)), m) if m else None
    play, first, leave = step("music playing"), step("first frame presented"), \
        step(r"leaving after (\d+) frames presented, show clock (\d+) ms")
    start = float(epoch.group(1)) if epoch else launch
    if play: f["play"] = (start + play[0] / 1e3 - launch) * 1e3
    if first: f["frame"] = (start + first[0] / 1e3 - launch) * 1e3
    if first and leave:
        frames = int(leave[2].group(3))
        span_s = (leave[0] - first[0]) / 1e3
        if frames > 1 and span_s > 0:
            f["passes"] = (frames - 1) / span_s
            f["cpu"] = (leave[1] - first[1]) / (frames - 1)
    # The music's onset: the first sound after launch that goes on for 20 ms without a gap
    # (a lone sample is no music).
    onset, begin, quiet_run = None, None, 0
    for i in range(index_at(launch), index_at(ended)):
        if silent(i):
            quiet_run += 1
            if quiet_run >= gap_frames:
                begin = None
            continue
        quiet_run = 0
        if begin is None and loud(i):
            begin = i
        if begin is not None and i - begin >= rate // 50:
            onset = begin
            break
    if onset is None:
        return f
    f["heard"] = (zero_s + onset / rate - launch) * 1e3
    end = next(i for i in range(index_at(ended), onset, -1) if loud(i))
    # 200 ms before the last pass: the music there is surely recorded, and the clock runs
    # at real time but for its slew (at most 5%, 10 ms over that span).
    back_s = 0.2
    at = index_at(start + leave[0] / 1e3 - back_s) if leave else -1
    gaps, total, longest, run, music, music_at = 0, 0, 0, 0, 0, None
    for i in range(onset, end + 1):
        if i == at:
            music_at = music + (run if run < gap_frames else 0)
        if silent(i):
            run += 1
            continue
        if run >= gap_frames:
            gaps, total, longest = gaps + 1, total + run, max(longest, run)
        else:
            music += run
        music += 1
        run = 0
    f["gaps"], f["gap_ms"], f["longest"] = gaps, total * 1e3 / rate, longest * 1e3 / rate
    if music_at is not None:
        f["offset"] = int(leave[2].group(4)) - back_s * 1e3 - music_at * 1e3 / rate
    return f

cols = [("exit", "%s"), ("play", "%.0f"), ("frame", "%.0f"), ("heard", "%.0f"), ("gaps", "%d"),
        ("gap_ms", "%.0f"), ("longest", "%.0f"), ("passes", "%.1f"), ("cpu", "%.1f"), ("offset", "%+.0f")]
print("%-10s %3s " % ("row", "run") + " ".join("%8s" % c for c, _ in cols))
for name in names:
    for k in range(1, runs + 1):
        f = run_figures("%s/%s_%d" % (work, name, k))
        print("%-10s %3d " % (name, k) + " ".join("%8s" % (fmt % f[c] if c in f else "-") for c, fmt in cols))
EOF
