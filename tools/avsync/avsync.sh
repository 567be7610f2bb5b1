#!/usr/bin/env bash
# Measures how far the show's picture and sound are apart, through real sound servers.
#
# For each driver it starts a private sound server (its own XDG_RUNTIME_DIR and D-Bus
# session bus) with a null sink at 44100 Hz, checks the recorder against a reference
# player, then runs the show under Xvfb on a tone-burst track (a burst every 500 ms)
# while recording the sink's monitor. A preloaded library notes the clock each frame was
# drawn with and when its swap returned; a burst's offset is the time it was heard minus
# the time the picture reached its music position. Positive: the sound comes late.
#
#   tools/avsync/avsync.sh [--runs N] [--seconds S] [--pass-delay-ms D] [--refresh-hz R]
#                          [--drivers LIST] [--build DIR] [--show PROGRAM] [--sdl-pulse]
#                          [--sdl-pipewire] [--pulse-recorder] [--audio-delay MS] [--keep]
#
# Drivers: pulseaudio (PulseAudio, the show's own pulse stream), pipewire-pulse (PipeWire
# with its pulse server, as desktops run it: the show's own PipeWire stream),
# pipewire-pulse-only (the same, with PipeWire's own socket out of the show's reach, as in a
# sandbox: the show's own pulse stream), pipewire (PipeWire without its pulse server for the
# show: the show's own PipeWire stream; with --sdl-pipewire SDL's pipewire driver, named
# with SDL_AUDIODRIVER, as builds before that stream played). --show measures another build
# of the show (it must keep its symbols).
# The recorder is a libpulse stream on PulseAudio, and a PipeWire stream on PipeWire
# (--pulse-recorder: a libpulse stream there too). pipewire-pulse's timing for a recording
# runs 12-18 ms late and scatters by several ms; the graph's own is exact to the frame.
# --pass-delay-ms sleeps that long before every swap, making each pass slower;
# --refresh-hz (60 by default, 0 for none) makes every swap wait for the next retrace of
# a display of that rate, as vertical sync does on a desktop (Xvfb has none). --audio-delay
# runs the show with that --audio-delay: the offsets then move by -MS (the picture held
# back MS reaches each burst MS later). --keep
# leaves the recordings and traces in the work folder.
# "check" is the recorder's heard time of the reference player's bursts minus the time
# the server reports for them on the player's own stream: the recorder's error where the
# server's report is right. The libpulse player runs with half a second queued, and again
# with the show's own buffer ("pulse-show"); on PipeWire the libpulse and PipeWire
# recorders and players are paired across, so the bookkeepings are weighed against each
# other.
# Columns: bursts kept of all (a burst heard within 300 ms after the device waited more
# than two buffers for a callback, or shown by a frame that took over 1.5 times the usual
# time to the screen, is left out: the machine starved the show). buf is SDL's device
# buffer (the pulse stream's minimum request), cb->heard the time from a callback's start
# until its first frame is heard (the server's latency as the show meets it; with the
# show's own pulse stream, the latency the server reports for it: written but not heard), read->screen the time from reading the clock to
# the swap that shows the frame drawn with it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
runs=5
seconds=15
pass_delay_ms=0
refresh_hz=60
drivers="pulseaudio pipewire-pulse pipewire-pulse-only pipewire"
build="$root/build"
show=""
sdl_pulse=""
sdl_pipewire=""
keep=0
audio_delay=""
pipewire_recorder=pipewire
table_rows=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --pass-delay-ms) pass_delay_ms="$2"; shift 2 ;;
    --refresh-hz) refresh_hz="$2"; shift 2 ;;
    --drivers) drivers="$2"; shift 2 ;;
    --build) build="$(realpath -m "$2")"; shift 2 ;;
    --show) show="$(realpath "$2")"; shift 2 ;;
    --sdl-pulse) sdl_pulse=pulseaudio; shift ;;
    --sdl-pipewire) sdl_pipewire=pipewire; shift ;;
    --keep) keep=1; shift ;;
    --audio-delay) audio_delay="$2"; shift 2 ;;
    --pulse-recorder) pipewire_recorder=pulse; shift ;;
    *) echo "usage: $0 [--runs N] [--seconds S] [--pass-delay-ms D] [--refresh-hz R] [--drivers LIST] [--build DIR] [--show PROGRAM] [--sdl-pulse] [--sdl-pipewire] [--pulse-recorder] [--audio-delay MS] [--keep]" >&2; exit 2 ;;
  esac
done

packages=(pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon
          libpulse-dev libpipewire-0.3-dev xvfb lame cmake g++ pkg-config libsdl2-dev binutils)
"$root/tools/install-packages.sh" --no-recommends avsync "${packages[@]}"

[ -f "$build/CMakeCache.txt" ] || "$root/tools/setup.sh" "$build"
# Configure again so the benchmark's targets see libpulse.
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j 2 --target quillonbrasket avsync_probe avsync_pulse avsync_pipewire avsync_report >/dev/null
show="${show:-$build/host/quillonbrasket}"
probe="$build/tools/avsync/libavsync_probe.so"
pulse_tool="$build/tools/avsync/avsync_pulse"
declare -A tool=([pulse]="$pulse_tool" [pulse-show]="$pulse_tool" [pipewire]="$build/tools/avsync/avsync_pipewire")
declare -A monitor=([pulse]=.monitor [pipewire]="")
report="$build/tools/avsync/avsync_report"

# In memory where there is a tmpfs: a trace write waiting on a busy disk stalls the
# audio callback.
work="$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp )/avsync.XXXXXX")"
pids=()
server_pids=()
cleanup() {
  for pid in "${pids[@]}" "${server_pids[@]}" ${recorder:-} ${show_pid:-}; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$keep" = 1 ]; then echo "avsync: the recordings and traces are in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A copy of the show, so a rebuild while the benchmark runs cannot change it under us.
cp "$show" "$work/quillonbrasket"
clock_offset="$(nm "$work/quillonbrasket" | awk '$3 == "clock_ms" { print $1 }')"
if [ -z "$clock_offset" ]; then
  echo "avsync: $show has no clock_ms symbol (stripped?)" >&2
  exit 1
fi
show="$work/quillonbrasket"

# The show reads ./data: a folder of its pictures and the tone-burst track as its music.
mkdir -p "$work/show/data"
for f in "$root"/data/*.jpg; do ln -s "$f" "$work/show/data/"; done
"$report" track "$work/track.wav" "$work/track.raw" "$seconds"
lame --quiet -b 192 "$work/track.wav" "$work/show/data/f.mp3"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"

wait_for_server() {
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "avsync: the $1 server did not answer" >&2
  return 1
}

start_server() {
  local driver="$1"
  export XDG_RUNTIME_DIR="$work/run-$driver"
  export XDG_CONFIG_HOME="$work/config-$driver"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
  unset PULSE_SERVER PIPEWIRE_REMOTE
  local bus
  bus="$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)"
  export DBUS_SESSION_BUS_ADDRESS="$(echo "$bus" | head -n1)"
  server_pids=("$(echo "$bus" | sed -n 2p)")
  if [ "$driver" = pulseaudio ]; then
    cat >"$work/default.pa" <<EOF
load-module module-native-protocol-unix
load-module module-null-sink sink_name=avsync rate=44100 channels=2
set-default-sink avsync
EOF
    pulseaudio -n -F "$work/default.pa" --daemonize=no --exit-idle-time=-1 --log-target=stderr \
      --log-level=error >"$work/server-$driver.log" 2>&1 &
    server_pids+=($!)
  else
    mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
    cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/avsync.conf" <<EOF
context.properties = { default.clock.rate = 44100 default.clock.allowed-rates = [ 44100 ] }
EOF
    pipewire >"$work/server-$driver.log" 2>&1 &
    server_pids+=($!)
    sleep 0.5
    wireplumber >>"$work/server-$driver.log" 2>&1 &
    server_pids+=($!)
    pipewire-pulse >>"$work/server-$driver.log" 2>&1 &
    server_pids+=($!)
  fi
  wait_for_server "$driver"
  if [ "$driver" != pulseaudio ]; then
    pactl load-module module-null-sink sink_name=avsync rate=44100 channels=2 >/dev/null
    sleep 0.5
    pactl set-default-sink avsync
  fi
}

stop_server() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${server_pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  done
  server_pids=()
}

# The servers, the recorder and the show run at a raised priority where that is allowed, as
# the show would in front of a desktop: the figures are the clock's, not a busy machine's.
priority="normal priority"
renice -n -10 -p $$ >/dev/null 2>&1 && priority="nice -10"
echo "avsync: $(date -u '+%Y-%m-%d %H:%M UTC'), load:$(uptime | sed 's/.*load average//'), $runs runs of ${seconds} s per driver, pass delay $pass_delay_ms ms, retrace at $refresh_hz Hz, $priority"
for driver in $drivers; do
  case "$driver" in
    pulseaudio) sdl_driver="$sdl_pulse"; label="PulseAudio $(pulseaudio --version | awk '{print $2}')" ;;
    pipewire-pulse) sdl_driver="$sdl_pulse"; label="pipewire-pulse $(pipewire --version | awk '/libpipewire/ {print $4; exit}')" ;;
    pipewire-pulse-only) sdl_driver="$sdl_pulse"; label="pipewire-pulse only $(pipewire --version | awk '/libpipewire/ {print $4; exit}')" ;;
    pipewire) sdl_driver="$sdl_pipewire"; label="PipeWire $(pipewire --version | awk '/libpipewire/ {print $4; exit}')" ;;
    *) echo "avsync: unknown driver $driver" >&2; exit 2 ;;
  esac
  if ! start_server "$driver"; then
    stop_server
    echo "$label: skipped, see $work/server-$driver.log"
    continue
  fi
  # pipewire: the show finds no pulse server and reaches PipeWire itself; pipewire-pulse-only:
  # it finds no PipeWire socket and plays through the pulse server.
  show_pulse_server=""
  show_pipewire_remote=""
  if [ -n "$sdl_driver" ]; then
    echo "$label (SDL_AUDIODRIVER=$sdl_driver)"
  elif [ "$driver" = pipewire ]; then
    echo "$label (the show's own PipeWire stream)"
    show_pulse_server="unix:$work/nobody-listens"
  elif [ "$driver" = pipewire-pulse-only ]; then
    echo "$label (the show's own pulse stream, PipeWire's own socket out of its reach as in a sandbox)"
    show_pipewire_remote="$work/nobody-listens"
  elif [ "$driver" = pipewire-pulse ]; then
    echo "$label (the show's own PipeWire stream, chosen where PipeWire runs the pulse server)"
  else
    echo "$label (the show's own pulse stream)"
  fi
  # The recorders against the reference players, whose heard times the server reports.
  checks="pulse:pulse pulse:pulse-show"
  [ "$driver" = pulseaudio ] || checks="pulse:pulse pipewire:pipewire pulse:pipewire pipewire:pulse pipewire:pulse-show"
  for pair in $checks; do
    rec_kind="${pair%%:*}"; ref_kind="${pair##*:}"
    check="$work/check-$driver-$rec_kind-$ref_kind"
    mkdir -p "$check"
    rec_cycles=()
    [ "$rec_kind" = pipewire ] && rec_cycles=("$check/rec.cycles")
    # pulse-show is the libpulse player with the show's own buffer; PipeWire's keeps its cycles.
    case "$ref_kind" in
      pulse-show) play_last=(show-buffer) ;;
      pipewire) play_last=("$check/ref.cycles") ;;
      *) play_last=() ;;
    esac
    "${tool[$rec_kind]}" record avsync${monitor[$rec_kind]} "$check/rec.raw" "$check/rec.times" $((seconds + 2)) "${rec_cycles[@]}" &
    recorder=$!
    sleep 0.5
    "${tool[$ref_kind]}" play avsync "$work/track.raw" "$check/ref.times" "${play_last[@]}"
    wait "$recorder"
    echo -n "  check, $rec_kind recorder, $ref_kind player: "
    "$report" validate "$work/track.raw" "$check/ref.times" "$check/rec.raw" "$check/rec.times" || true
  done
  show_recorder=pulse
  [ "$driver" = pulseaudio ] || show_recorder="${pipewire_recorder}"
  offsets=()
  for run in $(seq "$runs"); do
    dir="$work/$driver-$run"
    mkdir -p "$dir"
    # Long enough for the show to load its pictures and play the whole track.
    "${tool[$show_recorder]}" record avsync${monitor[$show_recorder]} "$dir/rec.raw" "$dir/rec.times" $((seconds + 8)) &
    recorder=$!
    (cd "$work/show" && if [ -n "$sdl_driver" ]; then export SDL_AUDIODRIVER="$sdl_driver"; else unset SDL_AUDIODRIVER; fi &&
       if [ -n "$show_pulse_server" ]; then export PULSE_SERVER="$show_pulse_server"; fi &&
       if [ -n "$show_pipewire_remote" ]; then export PIPEWIRE_REMOTE="$show_pipewire_remote"; fi &&
       DISPLAY="$display" LD_PRELOAD="$probe" \
       AVSYNC_TRACE="$dir/trace" AVSYNC_CLOCK_OFFSET="$clock_offset" AVSYNC_PASS_DELAY_MS="$pass_delay_ms" AVSYNC_REFRESH_HZ="$refresh_hz" \
       exec "$show" ${audio_delay:+"--audio-delay=$audio_delay"} >"$dir/show.log" 2>&1) &
    show_pid=$!
    wait "$recorder" || true
    kill "$show_pid" 2>/dev/null || true
    wait "$show_pid" || true
    "$report" run "$dir/trace" "$dir/rec.raw" "$dir/rec.times" "$dir/offsets" && offsets+=("$dir/offsets")
  done
  table_rows+=("$("$report" table "$label" "${offsets[@]}" || true)")
  stop_server
done
echo
"$report" table header
printf '%s\n' "${table_rows[@]}"
