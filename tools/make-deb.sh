#!/usr/bin/env bash
# Builds the Debian packages through debian/ (dpkg-buildpackage -us -uc -b) from a copy of
# the source tree in a scratch folder, and puts quillonbrasket_<version>_<arch>.deb and its
# -dbgsym package in the folder given as the first argument (default build-deb/). Extra
# CMake options after the folder go to the package's configure step. The package's path
# is the last line on standard output; the build's own output goes to standard error.
# The packages' bytes depend on the sources only: not on the folder, the umask, or whether
# the tree is a git checkout (every time in them is debian/changelog's date).
set -euo pipefail
out=$(realpath -m "${1:-build-deb}")
shift || true
source_dir=$(cd "$(dirname "$0")/.." && pwd -P)
"$source_dir/tools/setup.sh" package --packages-only

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH
# The build's folder goes into the programs' debug information, which dpkg-buildflags
# maps to "." only where its path is plain (ASCII letters, digits, a few signs): the
# build runs in a scratch folder of such a name, wherever the packages go.
mkdir -p "$out"
scratch_parent=${TMPDIR:-/tmp}
case "$scratch_parent" in
    *[!-+:.0-9a-zA-Z~/_]*) scratch_parent=/tmp ;;
esac
scratch=$(mktemp -d "$scratch_parent/quillonbrasket-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/quillonbrasket-$version"
mkdir "$tree"

# The sources: a git checkout's files (tracked and new, not ignored ones), or else the
# whole tree but its build folders and this output folder.
if [ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" = "$source_dir" ]; then
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard \
        | while IFS= read -r -d '' f; do
              if [ -e "$source_dir/$f" ] || [ -L "$source_dir/$f" ]; then printf '%s\0' "$f"; fi
          done \
        | tar -C "$source_dir" --null --no-recursion -T - -cf - | tar -C "$tree" -xf -
else
    excludes=(--exclude=./.git --exclude='./build*' --exclude='./obj-*' --exclude=./debian/.debhelper)
    case "$out" in
        "$source_dir"/*) excludes+=(--exclude="./${out#"$source_dir"/}") ;;
    esac
    tar -C "$source_dir" "${excludes[@]}" -cf - . | tar -C "$tree" -xf -
fi
# A checkout's file times are when it was made: the sources take the changelog's instead.
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# debhelper gives the build a HOME of its own: a compiler cache keeps the user's folder.
if command -v ccache >/dev/null && [ -z "${CCACHE_DIR:-}" ]; then
    CCACHE_DIR=$(ccache -k cache_dir 2>/dev/null) && export CCACHE_DIR || unset CCACHE_DIR
fi
export QB_CMAKE_OPTIONS="$*"
# Four compilers at most, unless the caller says otherwise.
case " ${DEB_BUILD_OPTIONS:-} " in
    *" parallel="*) ;;
    *) export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=4" ;;
esac
(cd "$tree" && dpkg-buildpackage -us -uc -b) >&2 \
    || { echo "make-deb: dpkg-buildpackage failed (its output is above)" >&2; exit 1; }
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
packages=("quillonbrasket_${version}_$arch.deb" "quillonbrasket-dbgsym_${version}_$arch.deb")
for package in "${packages[@]}"; do
    [ -f "$scratch/$package" ] || { echo "make-deb: dpkg-buildpackage wrote no $package" >&2; exit 1; }
done
for package in "${packages[@]}"; do
    mv -f "$scratch/$package" "$out/$package" \
        || { echo "make-deb: $out: cannot move $package there" >&2; exit 1; }
done
echo "$out/${packages[0]}"
