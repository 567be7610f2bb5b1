#!/usr/bin/env bash
# Sound comeback benchmark, not part of the suite: the show plays on a private PulseAudio
# (a null sink, its monitor recorded) on its own Xvfb; 5 s in the server is killed and
# started again 3 s later (plus a quarter second more each run, so that the show's
# once-a-second tries fall differently), N times. Per run: the ms from the server answering
# again (its socket there) to the music heard again (the show's trace: the hand-back comes
# once the server has played 20 ms of it), split into the wait for the show's next try and
# the sink's time to play the new stream, and the clock's correction at the hand-back that
# the slew then works off; the sink's monitor is recorded to show the music is there.
#
#   tests/bench/sound_comeback.sh [-n RUNS] [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/bench/common.sh
read_runs_and_build sound_comeback.sh 5 "$@"

work=$(mktemp -d /tmp/qb-comeback-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}" $x_server_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

start_x_server sound_comeback.sh "$work/xvfb.log" Xvfb -screen 0 1024x768x24 -nolisten tcp

mkdir -p "$work/show/data"
ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=40 -ac 2 -ar 44100 \
    -codec:a libmp3lame -b:a 128k "$work/show/data/f.mp3"

server_pid=
recorder_pid=
# Starts the server and, once its socket is there, the recorder; prints the time the
# socket was seen and the time the recorder was started (s since the epoch).
start_server() {
    start_pulse_server sound_comeback.sh "$work/pa" "$work/pa.log"
    server_pid=$pulse_pid
    pids+=("$server_pid")
    local seen=$(date +%s.%N)
    record_monitor "$1"
    recorder_pid=$!
    pids+=("$recorder_pid")
    echo "$seen $(date +%s.%N)"
}
stop_server() {
    kill -9 "$server_pid" "$recorder_pid" 2>/dev/null || true
    wait "$server_pid" "$recorder_pid" 2>/dev/null || true
}

echo "load before: $(uptime)"
for run in $(seq 1 "$runs"); do
    start_server "$work/before.raw" >/dev/null
    sleep 1
    (cd "$work/show" && exec env -u SDL_AUDIODRIVER QB_TRACE=1 "$show" 2>"$work/said.txt") &
    show_pid=$!
    pids+=("$show_pid")
    sleep 5
    stop_server
    sleep "3.$(printf %02d $(( (run - 1) % 4 * 25 )))"
    start_server "$work/after.raw" >"$work/times"  # not in a subshell: its pids are this shell's to stop
    read -r seen _ <"$work/times"
    for _ in $(seq 1 300); do grep -q "answers again" "$work/said.txt" && break; sleep 0.05; done
    sleep 1.5
    kill -TERM "$show_pid"; wait "$show_pid" || true
    stop_server
    python3 - "$work/after.raw" "$work/said.txt" "$seen" "$run" <<'PY'
import array, math, re, sys
raw, said, seen, run = sys.argv[1], open(sys.argv[2]).read(), float(sys.argv[3]), sys.argv[4]
data = open(raw, 'rb').read()
samples = array.array('f'); samples.frombytes(data[: len(data) // 4 * 4])
# The loudest half second recorded after the restart: the music (the tone's RMS at the
# show's volume is about 0.06), not silence.
rms = 0.0
for start in range(0, len(samples) - 44100, 44100):
    part = samples[start : start + 44100]
    rms = max(rms, math.sqrt(sum(x * x for x in part) / len(part)))
# The trace's times count from the show's launch, which it gives in s since the epoch.
epoch = float(re.search(r"times below count from then, ([0-9.]+) s since the epoch", said).group(1))
def at(step):
    m = re.search(r"trace: +([0-9.]+) ms .*" + step, said)
    return epoch + float(m.group(1)) / 1000 if m else None
opened, settled, back = at("a stream opened again"), at("plays the reopened stream"), at("back on ")
corr = re.search(r"back on .*'s clock, (-?[0-9.]+) ms corrected", said)
queued = re.search(r"plays the reopened stream, ([0-9.]+) ms queued", said)
if back is None:
    print(f"run {run}: the clock was not handed back")
else:
    # The hand-back comes once the server has played 20 ms of the music (the layer's tests
    # hold the server's figure to the sink's monitor within 20 ms).
    heard = back - 0.020
    print(f"run {run}: answered -> heard {1000 * (heard - seen):.0f} ms "
          f"(answered -> stream open {1000 * (opened - seen):.0f} ms, open -> played steadily {1000 * (settled - opened):.0f} ms, "
          f"queued {queued.group(1)} ms); correction at the hand-back {corr.group(1)} ms; "
          f"loudest half second on the sink RMS {rms:.3f}; lines: {said.count('went away')} gone, {said.count('answers again')} back")
PY
done
echo "load after: $(uptime)"
