# Sourced by the scripts that cross-build libraries (tools/make-web-libs.sh,
# tools/make-windows-libs.sh): their cache folder, one per set of source versions.
#
#   library_cache ROOT KIND KEY   sets $out to ROOT/KIND/KEY (the key's ':', '~' and '+'
#                                 made '_') and $work to the build folder beside it; when
#                                 that build is complete already, prints the folder and
#                                 ends the calling script.
library_cache() {
    key=$(printf '%s' "$3" | tr ':~+' '___')
    out="$1/$2/$key"
    work="$1/$2/work-$key"
    if [ -f "$out/done" ]; then
        echo "$out"
        exit 0
    fi
}
