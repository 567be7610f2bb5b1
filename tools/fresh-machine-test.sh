#!/usr/bin/env bash
# Proves the README's two commands on a machine that has never seen the project: a pristine
# Debian 12 root made for this run by mmdebstrap (from the mirror and suites this machine's
# apt uses), this tree copied in, nothing taken from this machine's caches or packages. In
# that root, one phase after another:
#   1. tools/run-show.sh as a user without root and without sudo: the one line saying what
#      to do, status 1, not a package installed;
#   2. as root, what the README asks first: git and sudo installed, the user added;
#   3. tools/run-show.sh as that user, through sudo: the show installs, builds and draws its
#      first frame on an X server of this run, and Esc ends it with status 0;
#   4. tools/run-tests.sh as root: the whole suite, every platform included;
#   5. the Debian package proven in clean roots of its own (tools/package-in-clean-root.sh).
# Each phase's time, and the root's size after it, are printed at the end. Logs, and the
# show's first frame as a PNG, go to ./build-fresh/. Needs root: the root's mounts (/proc, /sys, /dev, /dev/shm) live in a mount
# namespace of each phase's own, and its processes in a PID namespace, so the mounts are
# undone and nothing is left running whatever happens; the root is removed at the end.
# The .deb archives apt downloads are kept between runs in the user's cache folder (apt
# verifies them; installing still starts from nothing); built libraries and Wine prefixes
# never are.
#   tools/fresh-machine-test.sh [--keep] [--quick]
#     --keep    leave the root (its path is printed) for a look
#     --quick   the plain suite only (tools/run-tests.sh --quick) in phase 4
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

keep=0
tests_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    --quick) tests_args=(--quick) ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "fresh-machine-test: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine-test: needs root, for the root's mounts: run it as root or through sudo" >&2; exit 1; }
. /etc/os-release
[ "${VERSION_CODENAME:-}" = bookworm ] ||
  { echo "fresh-machine-test: this machine is not Debian 12 (bookworm), whose apt sources the root is made from" >&2; exit 1; }
"$here"/tools/install-packages.sh fresh-machine-test mmdebstrap xvfb x11-apps xdotool python3
fail() { echo "fresh-machine-test: $*" >&2; exit 1; }

. "$here/tools/pristine-root.sh"
# One run at a time shares the archives.
take_run_folders fresh-machine-test quillonbrasket-fresh-machine build-fresh

pids=()
xvfb_pid=""
root=$(mktemp -d "${TMPDIR:-/var/tmp}/quillonbrasket-fresh.XXXXXX")
chmod 755 "$root"
finish() {
  status=$?
  end_run fresh-machine-test "$root" "$keep"
  echo
  echo "== phases"
  printf '%s\n' "${times[@]}"
  [ "$status" -eq 0 ] && echo "== the fresh machine passed" || echo "== the fresh machine FAILED (status $status; logs in $out)"
  exit "$status"
}
times=()
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

phase_start=0
phase() {
  phase_start=$SECONDS
  phase_name=$1
  printf '\n== %s (%d s in)\n' "$phase_name" "$SECONDS"
}
# A phase's time, and the root's size after it.
phase_done() {
  local elapsed=$((SECONDS - phase_start))
  times+=("$(printf '%-62s %5d s  %6s MB' "$phase_name" "$elapsed" "$(du -sxm "$root" | cut -f 1)")")
}

installed_count() { grep -c '^Status: install ok installed' "$root/var/lib/dpkg/status"; }

phase "root made: mmdebstrap --variant=important bookworm"
make_root important directory "$root" "$out/mmdebstrap.log" || { tail -n 20 "$out/mmdebstrap.log" >&2; fail "mmdebstrap failed"; }
as_root "$root" /bin/sh -c 'useradd -m -s /bin/bash tester && useradd -m -s /bin/bash visitor'
copy_tree "$root/home/visitor/quillonbrasket" "$(user_id "$root" visitor):$(user_id "$root" visitor)"
copy_tree "$root/home/tester/quillonbrasket" "$(user_id "$root" tester):$(user_id "$root" tester)"
copy_tree "$root/root/quillonbrasket" 0:0
echo "$(installed_count) packages installed"
phase_done

phase "run-show.sh without root or sudo: the one line"
before=$(installed_count)
set +e
as_user "$root" visitor 'cd ~/quillonbrasket && tools/run-show.sh' >"$out/no-sudo.log" 2>&1
status=$?
set -e
cat "$out/no-sudo.log"
[ "$status" -eq 1 ] || { echo "fresh-machine-test: without sudo the show's set-up ended with status $status, not 1" >&2; exit 1; }
[ "$(grep -c . "$out/no-sudo.log")" -eq 1 ] && grep -q 'needs root.*sudo.*apt-get install' "$out/no-sudo.log" ||
  { echo "fresh-machine-test: without sudo the show's set-up did not say what to do in one line" >&2; exit 1; }
[ "$(installed_count)" -eq "$before" ] || { echo "fresh-machine-test: without sudo packages were installed" >&2; exit 1; }
phase_done

phase "as root, as the README says: git and sudo, the user in the sudo group"
as_root "$root" /bin/sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq git sudo >/dev/null &&
  adduser --quiet tester sudo &&
  echo "tester ALL=(ALL:ALL) NOPASSWD: ALL" > /etc/sudoers.d/tester-without-password'
phase_done

phase "run-show.sh as a user with sudo: installed, built, first frame"
start_xvfb "$out/xvfb-display"
DISPLAY_IN_ROOT=$display as_user --x11 "$root" tester 'cd ~/quillonbrasket && tools/run-show.sh' >"$out/show.log" 2>&1 &
show_pid=$!
pids+=("$show_pid")
# The first frame: the screen, black until the show draws, holds a lit pixel; then Esc, as
# a viewer leaves it: the show ends with status 0.
watch_show "$show_pid" "$out/first-frame.png" 1800
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""
tail -n 5 "$out/show.log"
[ -n "$show_seen" ] || { echo "fresh-machine-test: the show drew no frame (log: $out/show.log)" >&2; exit 1; }
echo "first frame seen: $out/first-frame.png"
[ -n "$show_ended" ] && [ "$show_status" -eq 0 ] ||
  { echo "fresh-machine-test: Esc did not end the show with status 0 (${show_ended:+status $show_status}${show_ended:-still running})" >&2; exit 1; }
phase_done

phase "run-tests.sh as root${tests_args:+ ${tests_args[*]}}"
set +e
as_root "$root" /bin/bash -c "cd /root/quillonbrasket && tools/run-tests.sh ${tests_args[*]}" > >(tee "$out/tests.log") 2>&1
status=$?
set -e
# The suite's own steps and their times, from its step lines.
awk '/^== / && / s in\)$/ { sub(/^== /, ""); print "  " $0 }' "$out/tests.log"
phase_done

phase "the Debian package in clean roots: built from its Build-Depends, played from ~, piuparts"
package_status=0
"$here/tools/package-in-clean-root.sh" >"$out/package.log" 2>&1 &
package_pid=$!
pids+=("$package_pid")
wait "$package_pid" || package_status=$?
sed -n '/^== steps/,$p' "$out/package.log"
[ "$package_status" -eq 0 ] || tail -n 20 "$out/package.log"
phase_done
[ "$status" -ne 0 ] && exit "$status"
exit "$package_status"
