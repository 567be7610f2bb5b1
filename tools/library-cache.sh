# Sourced by the scripts that cross-build libraries (tools/make-web-libs.sh,
# tools/make-windows-libs.sh): their cache folder, one per set of source versions.
#
#   library_cache ROOT KIND KEY   sets $out to ROOT/KIND/KEY (the key's ':', '~' and '+'
#                                 made '_') and $work to the build folder beside it; when
#                                 that build is complete already, prints the folder and
#                                 ends the calling script.
# The first build of a set takes minutes, and on a fresh machine several callers start it
# together (a test suite's steps, two clones): the calling script holds the set's lock from
# here to its end, so the others wait for that build and then find it done.
library_cache() {
    key=$(printf '%s' "$3" | tr ':~+' '___')
    out="$1/$2/$key"
    work="$1/$2/work-$key"
    if [ -f "$out/done" ]; then
        echo "$out"
        exit 0
    fi
    mkdir -p "$1/$2"
    exec 9>"$out.lock"
    if ! flock -n 9; then
        echo "$(basename "$0"): waiting for another build of $out" >&2
        flock 9
    fi
    if [ -f "$out/done" ]; then
        echo "$out"
        exit 0
    fi
}
