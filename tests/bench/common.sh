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
