#!/usr/bin/env bash
# The Debian packages built by tools/make-deb.sh come out byte for byte the same from four
# builds that differ where a build may leak into its output: from this git checkout and
# from an exported tree without .git, under umask 022 and 002, each in a folder of its own
# (the paths of different lengths, one with non-ASCII characters). Where a package
# differs, diffoscope (where installed) says how.
#   reproducible_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd -P)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The checkout's files as they are now, tracked and new, in a tree without git.
export_tree=$tmp/export/quillonbrasket
mkdir -p "$export_tree"
git -C "$source_dir" ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' f; do
          if [ -e "$source_dir/$f" ] || [ -L "$source_dir/$f" ]; then printf '%s\0' "$f"; fi
      done \
    | tar -C "$source_dir" --null --no-recursion -T - -cf - | tar -C "$export_tree" -xf -
[ ! -e "$export_tree/.git" ] || fail "the exported tree holds .git"

# Each build: its name, the umask, the source tree and the output folder.
builds=(
    "git-022 022 $source_dir $tmp/a"
    "git-002 002 $source_dir $tmp/out-b/somewhat/deeper"
    "export-022 022 $export_tree $tmp/Å ñ 李"
    "export-002 002 $export_tree $tmp/d"
)
for build in "${builds[@]}"; do
    read -r name mask tree out <<<"$build"
    (umask "$mask" && "$tree/tools/make-deb.sh" "$out") >"$tmp/$name.out" 2>"$tmp/$name.log" \
        || { tail -n 30 "$tmp/$name.log" >&2; fail "$name: tools/make-deb.sh failed"; }
done

read -r first _ _ first_out <<<"${builds[0]}"
packages=$(cd "$first_out" && ls quillonbrasket_*.deb quillonbrasket-dbgsym_*.deb)
[ "$(wc -l <<<"$packages")" -eq 2 ] || fail "$first: expected the package and its -dbgsym package, got: $packages"
differ=0
for build in "${builds[@]:1}"; do
    read -r name _ _ out <<<"$build"
    for package in $packages; do
        [ -f "$out/$package" ] || fail "$name: no $package"
        if ! cmp "$first_out/$package" "$out/$package"; then
            differ=1
            echo "$package: $first and $name differ" >&2
            if command -v diffoscope >/dev/null; then
                diffoscope --text - "$first_out/$package" "$out/$package" >&2 || true
            fi
        fi
    done
done
[ "$differ" -eq 0 ] || fail "the packages are not reproducible"
echo "reproducible: $(echo $packages) identical from ${#builds[@]} builds"
