#!/usr/bin/env bash
# Staged installs (--prefix, DESTDIR) and the Debian package unpacked with dpkg-deb each
# hold the programs, the show's files, the launcher, the desktop entry, the icons, the
# AppStream metadata, the manual pages and the copyright and changelog; the desktop entry
# and the metadata pass their validators; from any working directory the launcher starts
# the show, which quits on Esc with code 0, and the capture tool finds the show's files by
# itself. The package depends on every library the programs link, its -dbgsym package
# holds the programs' debug information, and lintian --pedantic finds nothing in either.
#   install_test.sh BUILD_DIR SOURCE_DIR package|no-package [COMPILER_LAUNCHER]
set -euo pipefail
build=$1
source_dir=$2
check_package=$3
launcher_program=${4:-}
tmp=$(mktemp -d)
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
DESTDIR="$tmp/stage" cmake --install "$build" --prefix /opt/qb >/dev/null

# Each install: its root, its programs' folder and the show's folder.
installs=(
    "$tmp/prefix bin share/quillonbrasket"
    "$tmp/stage/opt/qb bin share/quillonbrasket"
)
if [ "$check_package" = package ]; then
    make_deb_options=()
    [ -n "$launcher_program" ] && make_deb_options=(-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher_program"
                                                  -DCMAKE_C_COMPILER_LAUNCHER="$launcher_program")
    package=$("$source_dir/tools/make-deb.sh" "$tmp/deb" "${make_deb_options[@]}" 2>"$tmp/make-deb.log" | tail -n1) \
        || { cat "$tmp/make-deb.log" >&2; fail "tools/make-deb.sh failed"; }
    [[ "$package" == "$tmp/deb/quillonbrasket_"*"_amd64.deb" && -f "$package" ]] \
        || fail "tools/make-deb.sh named '$package', not a package in $tmp/deb"
    dpkg-deb -x "$package" "$tmp/deb-root"
    installs+=("$tmp/deb-root/usr games share/games/quillonbrasket")
fi
for install in "${installs[@]}"; do
    read -r root programs show <<<"$install"
    expected=(
        "$programs/quillonbrasket" "$programs/quillonbrasket-capture" "$programs/quillonbrasket-play"
        "$show/data/f.mp3" "$show/data/logo.jpg" "$show/data/star.jpg" "$show/data/fog.jpg"
        "$show/data/fft.jpg" "$show/data/text.jpg"
        share/applications/quillonbrasket.desktop share/xscreensaver/config/quillonbrasket-play.xml
        share/icons/hicolor/scalable/apps/quillonbrasket.svg
        share/metainfo/example.quillonbrasket.quillonbrasket.metainfo.xml
        share/man/man6/quillonbrasket.6.gz share/man/man6/quillonbrasket-play.6.gz
        share/man/man1/quillonbrasket-capture.1.gz
        share/doc/quillonbrasket/copyright share/doc/quillonbrasket/changelog.gz
    )
    for f in "${expected[@]}"; do
        [ -f "$root/$f" ] || fail "$root/$f is missing"
    done
    for p in quillonbrasket quillonbrasket-capture quillonbrasket-play; do
        [ -x "$root/$programs/$p" ] || fail "$root/$programs/$p is not executable"
    done
    # The display mode's guardian, out of the PATH, where the installed show looks for it
    # (the relative path it was built with, from its own folder); started by hand it refuses.
    guardian=$root/libexec/quillonbrasket/quillonbrasket-mode-guardian
    [ -x "$guardian" ] || fail "$guardian is missing or not executable"
    from_show=$(strings "$root/$programs/quillonbrasket" | grep '^\.\./.*/quillonbrasket-mode-guardian$' | head -n1) \
        || fail "$root: the show names no guardian relative to itself"
    [ "$(realpath "$root/$programs/$from_show")" = "$(realpath "$guardian")" ] \
        || fail "$root: the show looks for its guardian at $programs/$from_show"
    "$guardian" >/dev/null 2>"$tmp/guardian-said" && fail "$guardian started by hand did not refuse"
    grep -q 'started by the show only' "$tmp/guardian-said" || fail "$guardian: $(cat "$tmp/guardian-said")"
    # The PNG icons are the sizes their folders say (the width and height in the header).
    for size in 48 64 128 256; do
        icon=$root/share/icons/hicolor/${size}x$size/apps/quillonbrasket.png
        [ -f "$icon" ] || fail "$icon is missing"
        header=$(od -An -tx1 -j12 -N12 "$icon" | tr -d ' \n')
        [ "$header" = "$(printf '49484452%08x%08x' "$size" "$size")" ] \
            || fail "$icon is not a ${size}x$size PNG file (header $header)"
    done
    # What software centres read: the entry and the metadata pass their validators (the
    # metadata with no warning, its one note being that its ID's domain may not be real),
    # and the metadata launches this entry and warns of the flashes.
    desktop-file-validate "$root/share/applications/quillonbrasket.desktop" >"$tmp/validate" 2>&1 \
        || { cat "$tmp/validate" >&2; fail "$root: the desktop entry is not valid"; }
    [ ! -s "$tmp/validate" ] || { cat "$tmp/validate" >&2; fail "$root: desktop-file-validate has remarks"; }
    metainfo=$root/share/metainfo/example.quillonbrasket.quillonbrasket.metainfo.xml
    appstreamcli validate --pedantic --no-net --no-color "$metainfo" >"$tmp/validate" 2>&1 \
        || { cat "$tmp/validate" >&2; fail "$metainfo is not valid"; }
    if grep -v '^I: .*cid-maybe-not-rdns' "$tmp/validate" | grep -q '^[EWI]:'; then
        cat "$tmp/validate" >&2
        fail "$metainfo: appstreamcli has remarks"
    fi
    grep -qF '<launchable type="desktop-id">quillonbrasket.desktop</launchable>' "$metainfo" \
        || fail "$metainfo does not launch the desktop entry"
    tr -s '\n ' ' ' <"$metainfo" | grep -q 'the show flashes with the music' \
        || fail "$metainfo has no photosensitivity notice"
    grep -q '^Categories=AudioVideo;$' "$root/share/applications/quillonbrasket.desktop" \
        || fail "$root: the desktop entry is not in the one main category AudioVideo"
    grep -q '^Exec=quillonbrasket-play$' "$root/share/applications/quillonbrasket.desktop" \
        || fail "$root: the desktop entry does not start the launcher"
    # The entry's actions play in a window and on a loop, through the launcher.
    grep -q '^Exec=quillonbrasket-play --window$' \
        <<<"$(sed -n '/^\[Desktop Action window\]$/,$p' "$root/share/applications/quillonbrasket.desktop")" \
        || fail "$root: the desktop entry has no action to play in a window"
    grep -q '^Exec=quillonbrasket-play --loop$' \
        <<<"$(sed -n '/^\[Desktop Action loop\]$/,/^$/p' "$root/share/applications/quillonbrasket.desktop")" \
        || fail "$root: the desktop entry has no action to play on a loop"
    grep -q '^Actions=window;loop;$' "$root/share/applications/quillonbrasket.desktop" \
        || fail "$root: the desktop entry does not list its window and loop actions"
    for page in man6/quillonbrasket.6.gz man6/quillonbrasket-play.6.gz man1/quillonbrasket-capture.1.gz; do
        # Formatted without a warning from groff (-ww), and naming the program it is for.
        zcat "$root/share/man/$page" | groff -man -ww -Tascii 2>"$tmp/groff" >"$tmp/page" \
            || fail "$root/share/man/$page does not format"
        if [ -s "$tmp/groff" ]; then
            cat "$tmp/groff" >&2
            fail "$root/share/man/$page: groff warnings"
        fi
        grep -q "$(basename "$page" | cut -d. -f1)" "$tmp/page" || fail "$root/share/man/$page: wrong page"
    done
    # The show's page lists every option its --help does, and warns of the flashes.
    # (as one line of single spaces: the formatter justifies and breaks lines)
    zcat "$root/share/man/man6/quillonbrasket.6.gz" | groff -man -Tascii 2>/dev/null | sed 's/.\x08//g' \
        | tr -s '\n ' ' ' >"$tmp/page"
    for option in $("$root/$programs/quillonbrasket" --help | grep -o '^  --[a-z-]*'); do
        grep -q -- "$option" "$tmp/page" || fail "$root: the manual page does not list $option"
    done
    grep -q 'flashes with the music' "$tmp/page" || fail "$root: the manual page has no photosensitivity notice"
    version=$(sed -n 's/^project(quillonbrasket VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
    zcat "$root/share/doc/quillonbrasket/changelog.gz" | head -n1 | grep -qF "quillonbrasket ($version) " \
        || fail "$root: the changelog does not open with version $version"
done

if [ "$check_package" = package ]; then
    # The package depends on the package of each library the programs link: the libraries
    # named here at least, found both among the programs' NEEDED entries and in Depends.
    # Depends as one package name a line (alternatives too), versions dropped.
    depends=$(dpkg-deb -f "$package" Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g')
    declare -A linked=(
        [libSDL2-2.0.so.0]=libsdl2-2.0-0 [libmpg123.so.0]=libmpg123-0 [libturbojpeg.so.0]=libturbojpeg0
        [libkissfft-float.so.131]=libkissfft-float131 [libGL.so.1]=libgl1 [libEGL.so.1]=libegl1
        [libGLU.so.1]=libglu1-mesa [libspng.so.0]=libspng0 [libstdc++.so.6]=libstdc++6 [libc.so.6]=libc6
    )
    needed=$(for p in games/quillonbrasket games/quillonbrasket-capture \
        libexec/quillonbrasket/quillonbrasket-mode-guardian; do
        readelf -d "$tmp/deb-root/usr/$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
    done | sort -u)
    for library in "${!linked[@]}"; do
        grep -qxF "$library" <<<"$needed" || fail "the programs do not link $library"
    done
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    for library in $needed; do
        owner=$(dpkg -S "*/$multiarch/$library" 2>/dev/null | head -n1 | cut -d: -f1) || true
        [ -n "$owner" ] || fail "no package holds $library"
        [ -z "${linked[$library]:-}" ] || [ "$owner" = "${linked[$library]}" ] \
            || fail "$library comes from $owner, not ${linked[$library]}"
        grep -qxF "$owner" <<<"$depends" \
            || fail "Depends lacks $owner (for $library): $(dpkg-deb -f "$package" Depends)"
    done
    grep -qx ffmpeg <<<"$(dpkg-deb -f "$package" Recommends)" || fail "ffmpeg is not recommended"
    grep -q 'flashes with the music' <<<"$(dpkg-deb -f "$package" Description)" \
        || fail "the package description has no photosensitivity notice"

    # The -dbgsym package beside it holds the debug information of the three programs,
    # found by their build IDs.
    dbgsym=${package/quillonbrasket_/quillonbrasket-dbgsym_}
    [ -f "$dbgsym" ] || fail "no -dbgsym package beside $package"
    dpkg-deb -c "$dbgsym" >"$tmp/dbgsym-files"
    for p in games/quillonbrasket games/quillonbrasket-capture libexec/quillonbrasket/quillonbrasket-mode-guardian; do
        id=$(readelf -n "$tmp/deb-root/usr/$p" | sed -n 's/.*Build ID: *\([0-9a-f]*\).*/\1/p')
        [ -n "$id" ] || fail "$p has no build ID"
        grep -q "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug$" "$tmp/dbgsym-files" \
            || fail "$dbgsym holds no debug information for $p (build ID $id)"
    done

    # Every tag lintian has, informational and pedantic ones included: none.
    lintian -I -E --pedantic "$package" "$dbgsym" >"$tmp/lintian" 2>&1 \
        || { cat "$tmp/lintian" >&2; fail "lintian failed"; }
    if grep -v 'running with root privileges is not recommended' "$tmp/lintian" | grep -q .; then
        cat "$tmp/lintian" >&2
        fail "lintian has remarks"
    fi
fi

# The capture tool, started from an unrelated folder without --data, draws the logo from
# the installed files exactly as the built tool does from the source tree.
mkdir -p "$tmp/elsewhere"
echo 4000 >"$tmp/clocks.txt"
"$build/tools/capture/quillonbrasket-capture" --quiet --data "$source_dir/data" \
    --clocks "$tmp/clocks.txt" --frames "$tmp/frames-built" || fail "the built capture tool failed"
for install in "${installs[@]}"; do
    read -r root programs show <<<"$install"
    rm -rf "$tmp/frames-installed"
    (cd "$tmp/elsewhere" && "$root/$programs/quillonbrasket-capture" --quiet --clocks "$tmp/clocks.txt" \
        --frames "$tmp/frames-installed") 2>"$tmp/stderr" || { cat "$tmp/stderr" >&2; fail "$root: capture failed"; }
    if [ -s "$tmp/stderr" ]; then
        cat "$tmp/stderr" >&2
        fail "$root: the capture tool complained"
    fi
    cmp -s "$tmp/frames-built/frame_0_4000.png" "$tmp/frames-installed/frame_0_4000.png" \
        || fail "$root: the installed capture tool drew another frame at 4000 ms"
done

# Each launcher passes its options on, from an unrelated folder: --version answers, a bad
# option is refused with status 2.
for install in "${installs[@]}"; do
    read -r root programs show <<<"$install"
    launcher="$root/$programs/quillonbrasket-play"
    out=$(cd "$tmp/elsewhere" && "$launcher" --version) || fail "$launcher --version failed"
    [ "$out" = "quillonbrasket $version" ] || fail "$launcher --version said '$out'"
    out=$("$root/$programs/quillonbrasket-capture" --version) || fail "$root: quillonbrasket-capture --version failed"
    [ "$out" = "quillonbrasket $version" ] || fail "$root: quillonbrasket-capture --version said '$out'"
    code=0
    (cd "$tmp/elsewhere" && "$launcher" --no-such-option) 2>"$tmp/stderr" || code=$?
    [ "$code" -eq 2 ] || fail "$launcher --no-such-option: exit code $code"
    grep -q "'--no-such-option'" "$tmp/stderr" || fail "$launcher --no-such-option: not named"
done

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$tmp/display")"
export SDL_AUDIODRIVER=dummy

# Each launcher, and each show itself, from an unrelated folder: both play the installed
# files; the show, which finds no ./data there, says in one line where it plays from.
for install in "${installs[@]}"; do
    read -r root programs show <<<"$install"
    for launcher in "$root/$programs/quillonbrasket-play" "$root/$programs/quillonbrasket"; do
        (cd "$tmp/elsewhere" && exec "$launcher") 2>"$tmp/stderr" &
        show_pid=$!
        # Esc to the mapped window until the show is gone: SDL may replace its first window
        # while it sets up the GL context, and a key sent to that one is lost.
        seen_window=0
        for _ in $(seq 100); do
            kill -0 "$show_pid" 2>/dev/null || break
            window=$(xdotool search --onlyvisible --name '^holmquaver/quillonbrasket$' 2>/dev/null | head -n1) || true
            if [ -n "$window" ]; then
                seen_window=1
                xdotool key --window "$window" Escape 2>/dev/null || true
            fi
            sleep 0.2
        done
        if kill -0 "$show_pid" 2>/dev/null; then
            kill -9 "$show_pid"
            [ "$seen_window" -eq 1 ] || fail "$launcher: no window appeared"
            fail "$launcher: still running after Esc"
        fi
        [ "$seen_window" -eq 1 ] || fail "$launcher: the show ended before its window appeared"
        code=0
        wait "$show_pid" || code=$?
        [ "$code" -eq 0 ] || fail "$launcher: exit code $code"
        if grep -q 'texture:\|sound: .*f.mp3' "$tmp/stderr"; then
            cat "$tmp/stderr" >&2
            fail "$launcher: the show did not find its installed files"
        fi
        said=$(grep -c '^data: ' "$tmp/stderr") || true
        if [ "${launcher##*/}" = quillonbrasket-play ]; then
            [ "$said" -eq 0 ] || fail "$launcher: $(cat "$tmp/stderr")"
        else
            grep -qxF "data: no ./data in the working folder; playing the show's files from $(realpath "$root/$show/data")" \
                "$tmp/stderr" && [ "$said" -eq 1 ] || fail "$launcher did not say where it plays from: $(cat "$tmp/stderr")"
        fi
    done
done
echo "install: all checks passed"
