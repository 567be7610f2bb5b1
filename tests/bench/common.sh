# Sourced by the benchmarks (run from the repository's top folder).

# read_runs_and_build WHO RUNS "$@": the options -n RUNS (default RUNS) and --build DIR
# (default ./build) into $runs and $show (DIR/host/quillonbrasket, which must be there).
read_runs_and_build() {
    local who=$1 build=build
    runs=$2
    shift 2
    while [ $# -gt 0 ]; do
        case "$1" in
            -n) runs=$2; shift 2 ;;
            --build) build=$2; shift 2 ;;
            *) echo "usage: tests/bench/$who [-n RUNS] [--build DIR]" >&2; exit 2 ;;
        esac
    done
    show=$(realpath "$build/host/quillonbrasket")
    [ -x "$show" ] || { echo "$who: no $show; build first (tools/setup.sh build)" >&2; exit 1; }
}

# Starts an X server on a display it picks for itself:
#
#   start_x_server WHO LOG SERVER [ARGS...]
#
# runs SERVER ARGS -displayfd (Xvfb or Xorg) with its output in LOG, sets x_server_pid
# (for the caller's cleanup) and exports DISPLAY; when no display number comes within
# 20 s, one line naming WHO and the script ends.
x_server_pid=
start_x_server() {
    local who=$1 log=$2 number
    shift 2
    exec 5<> <(:)
    "$@" -displayfd 5 >"$log" 2>&1 &
    x_server_pid=$!
    read -r -t 20 number <&5 || { echo "$who: $1 did not start" >&2; exit 1; }
    exec 5<&-
    export DISPLAY=:$number
}

# Stops the X server start_x_server started, if any; for the caller's cleanup.
stop_x_server() {
    if [ -n "$x_server_pid" ]; then
        kill "$x_server_pid" 2>/dev/null && wait "$x_server_pid" 2>/dev/null
    fi
    return 0
}

# A private PulseAudio, its files in DIR: a null sink "test" at 44100 Hz, the default, on
# the native socket DIR/native, which PULSE_SERVER is set to. Started in the background
# with its log added to LOG, its pid in pulse_pid; back once the socket is there. When it
# is not there within 10 s, one line naming WHO and the script ends.
#
#   start_pulse_server WHO DIR LOG
pulse_pid=
start_pulse_server() {
    local who=$1 dir=$2 log=$3
    mkdir -p "$dir/run"
    rm -f "$dir/native"
    cat >"$dir/server.pa" <<CONF
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=test rate=44100 channels=2
set-default-sink test
CONF
    HOME=$dir XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir \
        pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --log-target=stderr --log-level=error >>"$log" 2>&1 &
    pulse_pid=$!
    export PULSE_SERVER=unix:$dir/native
    for _ in $(seq 1 5000); do
        [ -S "$dir/native" ] && return 0
        sleep 0.002
    done
    echo "$who: PulseAudio did not start (its log: $log)" >&2
    exit 1
}

# Records the null sink's monitor into FILE (raw float stereo at 44100 Hz) in the
# background; its pid in $!. It asks for 20 ms, which keeps the sink at a desktop's
# latency: a null sink nothing asks a short latency of renders 2 s at a time.
record_monitor() {
    parec -d test.monitor --latency-msec=20 --raw --format=float32le --rate=44100 --channels=2 >"$1" 2>/dev/null &
}
