#!/usr/bin/env bash
# Proves the Debian package as a Debian packager and a Debian user meet it, in pristine
# Debian 12 roots made for this run by mmdebstrap from the mirror and suites this
# machine's apt uses (never named here), nothing taken from this machine's packages:
#   1. build: a buildd root with only the Build-Depends debian/control declares
#      (apt-get build-dep), this tree copied in, the packages built there by a user
#      without root: dpkg-buildpackage -us -uc -b;
#   2. install: a second root (variant important) with a PulseAudio server as a desktop
#      has one; apt-get install ./quillonbrasket_*.deb; quillonbrasket started by a user
#      from ~ on an X server of this run and a null sink of its own: it says its one
#      data: line and nothing but the show's own lines, draws (a lit pixel on the screen),
#      plays (the sink's monitor is not silent), and Esc ends it with status 0;
#   3. piuparts: the packages installed, removed and purged in a base made from the same
#      sources; piuparts fails the run where the purge leaves a file behind (step 4 of
#      the package's checks: nothing is left).
# Each step's time is printed at the end; logs, the .deb files and the first frame as a
# PNG go to ./build-clean-root/. Needs root: each step runs in mount and PID namespaces of
# its own, so that its mounts are undone and nothing it started is left running whatever
# happens; the roots are removed at the end. The .deb archives apt downloads are kept
# between runs in the user's cache folder (apt verifies them).
# Needs this machine's packages mmdebstrap, piuparts, xvfb, x11-apps, xdotool and python3:
# it installs those missing through tools/install-packages.sh.
#   tools/package-in-clean-root.sh [--keep]
#     --keep    leave the roots (their paths are printed) for a look
# Exit status: 0 when every step passed; 1 when one failed (the failing step's reason is
# the last line on stderr); 2 for a bad option; 130/143 when interrupted.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tag=package-in-clean-root

keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "$tag: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done
fail() { echo "$tag: $*" >&2; exit 1; }
# A failed command's log: its error lines where it has some (a build's last lines are
# mostly the make calls unwinding), else its end.
show_log() {
  grep -E -m 12 -A 2 '^CMake Error|, not found|: error:|^E: ' "$1" >&2 || tail -n 20 "$1" >&2
}
[ "$(id -u)" -eq 0 ] || fail "needs root, for the roots' mounts: run it as root or through sudo"
. /etc/os-release
[ "${VERSION_CODENAME:-}" = bookworm ] ||
  fail "this machine is not Debian 12 (bookworm), whose apt sources the roots are made from"
"$here"/tools/install-packages.sh "$tag" mmdebstrap piuparts xvfb x11-apps xdotool python3

. "$here/tools/pristine-root.sh"
# One run at a time shares the archives.
take_run_folders $tag quillonbrasket-clean-root build-clean-root

work=$(mktemp -d "${TMPDIR:-/var/tmp}/quillonbrasket-clean-root.XXXXXX")
chmod 755 "$work"
build_root=$work/build
install_root=$work/install
pids=()
xvfb_pid=""
finish() {
  status=$?
  # A second signal (a group's, or a second Ctrl-C) must not cut the clean-up short; a
  # signal met while a step's output goes to its log finds this run's own output again.
  trap '' INT TERM
  exec 1>&5 2>&6
  end_run "$tag" "$work" "$keep"
  echo
  echo "== steps"
  printf '%s\n' "${times[@]}"
  printf '%-62s %5d s\n' "all" "$SECONDS"
  [ "$status" -eq 0 ] && echo "== the package passed in clean roots" ||
    echo "== the package FAILED in clean roots (status $status; logs in $out)"
  exit "$status"
}
times=()
exec 5>&1 6>&2
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step_start=0
step() {
  step_start=$SECONDS
  step_name=$1
  printf '\n== %s (%d s in)\n' "$step_name" "$SECONDS"
}
step_done() { times+=("$(printf '%-62s %5d s' "$step_name" $((SECONDS - step_start)))"); }

step "build root: mmdebstrap --variant=buildd, then apt-get build-dep ./"
make_root buildd directory "$build_root" "$out/mmdebstrap-build.log" ||
  { show_log "$out/mmdebstrap-build.log"; fail "mmdebstrap failed (log: $out/mmdebstrap-build.log)"; }
as_root "$build_root" /bin/sh -c 'useradd -m -s /bin/bash builder'
copy_tree "$build_root/home/builder/quillonbrasket" "$(user_id "$build_root" builder):$(user_id "$build_root" builder)"
# As a source package unpacks: no repository.
rm -rf "$build_root/home/builder/quillonbrasket/.git"
before=$(grep -c '^Status: install ok installed' "$build_root/var/lib/dpkg/status")
as_root "$build_root" /bin/sh -c 'cd /home/builder/quillonbrasket && apt-get update -qq && apt-get build-dep -y -qq ./' \
  >"$out/build-dep.log" 2>&1 || { show_log "$out/build-dep.log"; fail "apt-get build-dep ./ failed (log: $out/build-dep.log)"; }
echo "$before packages in the buildd root, $(grep -c '^Status: install ok installed' "$build_root/var/lib/dpkg/status") with the Build-Depends"
step_done

step "build: dpkg-buildpackage -us -uc -b as a user"
as_user "$build_root" builder 'cd ~/quillonbrasket && DEB_BUILD_OPTIONS=parallel=4 dpkg-buildpackage -us -uc -b' \
  >"$out/build.log" 2>&1 || { show_log "$out/build.log"; fail "dpkg-buildpackage failed (log: $out/build.log)"; }
shopt -s nullglob
debs=("$build_root"/home/builder/quillonbrasket_*.deb "$build_root"/home/builder/quillonbrasket-dbgsym_*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 2 ] || fail "dpkg-buildpackage did not write quillonbrasket_*.deb and its -dbgsym package"
cp "${debs[@]}" "$out/"
package=$(basename "${debs[0]}")
dbgsym=$(basename "${debs[1]}")
echo "built $package and $dbgsym"
step_done

step "install root: mmdebstrap --variant=important, apt-get install ./$package"
make_root important directory "$install_root" "$out/mmdebstrap-install.log" ||
  { show_log "$out/mmdebstrap-install.log"; fail "mmdebstrap failed (log: $out/mmdebstrap-install.log)"; }
as_root "$install_root" /bin/sh -c 'useradd -m -s /bin/bash viewer'
cp "$out/$package" "$install_root/root/"
# The desktop's sound server first (not what is tried here), then the package as its
# user installs it, recommended packages and all.
as_root "$install_root" /bin/sh -c "apt-get update -qq &&
  apt-get install -y -qq --no-install-recommends pulseaudio pulseaudio-utils &&
  cd /root && apt-get install -y -qq ./$package" >"$out/install.log" 2>&1 ||
  { show_log "$out/install.log"; fail "apt-get install ./$package failed (log: $out/install.log)"; }
step_done

step "play: quillonbrasket from ~ as a user, Xvfb and a null sink"
start_xvfb "$out/xvfb-display"
# In the root, as the user: a PulseAudio server of the user's own whose one sink is a
# null sink, its monitor recorded while the show plays; the show's stderr to a file.
rm -f "$install_root/home/viewer/started"
DISPLAY_IN_ROOT=$display as_user --x11 "$install_root" viewer '
  cd ~
  pulseaudio --daemonize=no --exit-idle-time=-1 -n --log-target=stderr \
    --load="module-native-protocol-unix" --load="module-null-sink sink_name=show" 2>pulseaudio.log &
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || { echo "pulseaudio did not start" >&2; exit 1; }
  pactl set-default-sink show
  parec -d show.monitor --raw --format=s16le --rate=44100 --channels=2 >monitor.raw &
  recorder=$!
  touch started
  status=0
  quillonbrasket 2>show-stderr.txt || status=$?
  kill $recorder
  pactl exit 2>/dev/null || true
  exit $status' >"$out/play.log" 2>&1 &
show_pid=$!
pids+=("$show_pid")
# A few seconds of music on the sink after the first frame, then Esc, as a viewer leaves.
watch_show "$show_pid" "$out/first-frame.png" 240 "$install_root/home/viewer/started" 4
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""
home=$install_root/home/viewer
cp "$home/show-stderr.txt" "$home/pulseaudio.log" "$out/" 2>/dev/null || true
cat "$out/play.log"
echo "the show's stderr:"
sed 's/^/  /' "$out/show-stderr.txt" 2>/dev/null || true
[ -n "$show_seen" ] || fail "the show drew no frame (logs: $out/play.log, $out/show-stderr.txt)"
echo "first frame seen: $out/first-frame.png"
[ -n "$show_ended" ] && [ "$show_status" -eq 0 ] ||
  fail "Esc did not end the show with status 0 (${show_ended:+status $show_status}${show_ended:-still running})"
# Its one line saying where it plays from, and no line but the show's own.
expected_data="data: no ./data in the working folder; playing the show's files from /usr/share/games/quillonbrasket/data"
[ "$(grep -c '^data: ' "$out/show-stderr.txt")" -eq 1 ] && grep -qxF "$expected_data" "$out/show-stderr.txt" ||
  fail "the show did not say its one line: '$expected_data'"
if grep -vE '^(data|window|display|sound|texture|gamepad|screensaver|quillonbrasket): ' "$out/show-stderr.txt" | grep -q .; then
  fail "the show's stderr holds lines not its own (a library's): $out/show-stderr.txt"
fi
# The music on the null sink: the monitor's loudest sample is well above silence.
loudest=$(python3 -c '
import array, sys
a = array.array("h", open(sys.argv[1], "rb").read())
print(max((abs(x) for x in a), default=0))' "$home/monitor.raw")
echo "monitor: $(($(stat -c %s "$home/monitor.raw") / 176400)) s recorded, loudest sample $loudest of 32767"
[ "$loudest" -gt 1000 ] || fail "the null sink's monitor heard no music (loudest sample $loudest)"
step_done

step "piuparts: install, remove, purge on a base from the same sources"
make_root minbase tar "$work/base.tgz" "$out/mmdebstrap-base.log" ||
  { show_log "$out/mmdebstrap-base.log"; fail "mmdebstrap failed (log: $out/mmdebstrap-base.log)"; }
mkdir "$work/piuparts"
# The base's apt sources are the ones it was made from: piuparts keeps them.
set +e
isolated piuparts --basetgz="$work/base.tgz" --keep-sources-list --distribution=bookworm \
  --tmpdir="$work/piuparts" --log-file="$out/piuparts.log" \
  "$out/$package" "$out/$dbgsym" >"$out/piuparts-output.log" 2>&1
status=$?
set -e
tail -n 3 "$out/piuparts.log"
[ "$status" -eq 0 ] || fail "piuparts failed with status $status (log: $out/piuparts.log)"
grep -q 'PASS: All tests.' "$out/piuparts.log" || fail "piuparts did not say that all tests passed"
step_done
