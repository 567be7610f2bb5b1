#!/usr/bin/env bash
# A staged install holds the programs, the show's files, the launcher, the desktop entry,
# the icon and the manual page; the installed launcher starts the show from any working
# directory and the show quits on Esc with code 0.
set -euo pipefail
build=$1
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

expected=(
    bin/quillonbrasket bin/quillonbrasket-capture bin/quillonbrasket-play
    share/quillonbrasket/data/f.mp3 share/quillonbrasket/data/logo.jpg
    share/quillonbrasket/data/star.jpg share/quillonbrasket/data/fog.jpg
    share/quillonbrasket/data/fft.jpg share/quillonbrasket/data/text.jpg
    share/applications/quillonbrasket.desktop
    share/icons/hicolor/scalable/apps/quillonbrasket.svg
    share/man/man1/quillonbrasket-capture.1
)
for root in "$tmp/prefix" "$tmp/stage/opt/qb"; do
    for f in "${expected[@]}"; do
        [ -f "$root/$f" ] || fail "$root/$f is missing"
    done
    for p in bin/quillonbrasket bin/quillonbrasket-capture bin/quillonbrasket-play; do
        [ -x "$root/$p" ] || fail "$root/$p is not executable"
    done
done
grep -q '^Exec=quillonbrasket-play$' "$tmp/prefix/share/applications/quillonbrasket.desktop" \
    || fail "the desktop entry does not start the launcher"
man -l "$tmp/prefix/share/man/man1/quillonbrasket-capture.1" >/dev/null 2>&1 || \
    groff -man -Tutf8 "$tmp/prefix/share/man/man1/quillonbrasket-capture.1" >/dev/null \
    || fail "the manual page does not format"

# Each launcher (the --prefix one and the relocated staged one) from an unrelated folder.
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$tmp/display")"
export SDL_AUDIODRIVER=dummy

for launcher in "$tmp/prefix/bin/quillonbrasket-play" "$tmp/stage/opt/qb/bin/quillonbrasket-play"; do
    mkdir -p "$tmp/elsewhere"
    (cd "$tmp/elsewhere" && exec "$launcher") 2>"$tmp/stderr" &
    show=$!
    # Esc to the mapped window until the show is gone: SDL may replace its first window
    # while it sets up the GL context, and a key sent to that one is lost.
    seen_window=0
    for _ in $(seq 100); do
        kill -0 "$show" 2>/dev/null || break
        window=$(xdotool search --onlyvisible --name '^holmquaver/quillonbrasket$' 2>/dev/null | head -n1) || true
        if [ -n "$window" ]; then
            seen_window=1
            xdotool key --window "$window" Escape 2>/dev/null || true
        fi
        sleep 0.2
    done
    if kill -0 "$show" 2>/dev/null; then
        kill -9 "$show"
        [ "$seen_window" -eq 1 ] || fail "$launcher: no window appeared"
        fail "$launcher: still running after Esc"
    fi
    [ "$seen_window" -eq 1 ] || fail "$launcher: the show ended before its window appeared"
    code=0
    wait "$show" || code=$?
    [ "$code" -eq 0 ] || fail "$launcher: exit code $code"
    if grep -q 'texture:\|sound: .*f.mp3' "$tmp/stderr"; then
        cat "$tmp/stderr" >&2
        fail "$launcher: the show did not find its installed files"
    fi
done
echo "install: all checks passed"
