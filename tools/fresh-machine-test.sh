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
#   4. tools/run-tests.sh as root: the whole suite, every platform included.
# Each phase's time, and the root's size after it, are printed at the end. Logs, and the show's first frame as a PNG, go to
# ./build-fresh/. Needs root: the root's mounts (/proc, /sys, /dev, /dev/shm) live in a mount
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
self="$here/tools/fresh-machine-test.sh"
search_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# Run inside the phase's new mount and PID namespaces, on this machine's files still: the
# root's mounts, then the root made the namespace's own (pivot_root, not chroot, so that
# programs inside may make namespaces of their own, as browsers' sandboxes do), then the
# phase's command.
#   --inside ROOT ARCHIVES X11 COMMAND...
if [ "${1:-}" = --inside ]; then
  root=$2 archives=$3 x11=$4
  shift 4
  mount --bind "$root" "$root"
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
  mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
  for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<<"$node"
    mknod -m 666 "$root/dev/$name" c "$major" "$minor"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  # /run as a booted machine has it: systemd makes the lock folder, the users' runtime
  # folders and logind's, whose absence session managers take for a broken system.
  mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$root/run"
  install -d -m 1777 "$root/run/lock"
  install -d "$root/run/user" "$root/run/systemd/seats" "$root/run/systemd/sessions" "$root/run/systemd/users"
  while IFS=: read -r _ _ uid gid _; do
    [ "$uid" -ge 1000 ] && [ "$uid" -lt 60000 ] && install -d -m 700 -o "$uid" -g "$gid" "$root/run/user/$uid"
  done <"$root/etc/passwd"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  if [ "$x11" = yes ]; then
    mkdir -p "$root/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  fi
  cd "$root"
  mkdir -p .old-root
  pivot_root . .old-root
  cd /
  umount -l /.old-root
  rmdir /.old-root
  exec "$@"
fi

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

cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillonbrasket-fresh-machine"
archives="$cache/archives"
mkdir -p "$archives/partial"
# One run at a time shares the archives.
exec 8>"$cache/lock"
flock -n 8 || { echo "fresh-machine-test: waiting for another run to let go of $cache" >&2; flock 8; }
out="$here/build-fresh"
rm -rf "$out"
mkdir -p "$out"

root=$(mktemp -d "${TMPDIR:-/var/tmp}/quillonbrasket-fresh.XXXXXX")
chmod 755 "$root"
pids=()
xvfb_pid=""
# Ends a process and the ones it started (a phase started in the background runs its
# namespaces' unshare as a child of a subshell).
stop_tree() {
  pkill -P "$1" 2>/dev/null || true
  kill "$1" 2>/dev/null || true
}
finish() {
  status=$?
  for pid in "${pids[@]}"; do stop_tree "$pid"; done
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  # Only these: a signal met during the suite's phase runs this with the output still
  # going to its log's tee, which ends only after this shell does.
  for pid in "${pids[@]}" $xvfb_pid; do wait "$pid" 2>/dev/null || true; done
  if [ "$keep" -eq 1 ]; then
    echo "fresh-machine-test: the root is kept at $root"
  elif findmnt -rn -o TARGET | grep -qF "$root"; then
    echo "fresh-machine-test: something is still mounted under $root; it is left as it is" >&2
  else
    rm -rf --one-file-system "$root"
  fi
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

# A command in namespaces of its own, whose end ends every process it started and undoes
# every mount it made; waited for in the background, so that Ctrl-C or a SIGTERM of this
# run ends it at once.
isolated() {
  unshare --mount --pid --fork --kill-child --propagation private -- "$@" &
  local pid=$!
  pids+=("$pid")
  wait "$pid"
}
# A command in the root; --x11 lends it this run's X server.
in_root() {
  local x11=no
  [ "$1" = --x11 ] && { x11=yes; shift; }
  isolated "$self" --inside "$root" "$archives" "$x11" "$@"
}
as_root() {
  in_root /usr/bin/env -i HOME=/root USER=root LOGNAME=root PATH="$search_path" LANG=C.UTF-8 \
    TERM=dumb "$@"
}
# as_user [--x11] USER COMMAND: as a user logged in, with their runtime folder.
as_user() {
  local x11=()
  [ "$1" = --x11 ] && { x11=(--x11); shift; }
  local user=$1
  shift
  local uid
  uid=$(user_id "$user")
  in_root "${x11[@]}" /usr/sbin/runuser -u "$user" -- /usr/bin/env -i HOME="/home/$user" USER="$user" \
    LOGNAME="$user" XDG_RUNTIME_DIR="/run/user/$uid" PATH="$search_path" LANG=C.UTF-8 TERM=dumb \
    ${DISPLAY_IN_ROOT:+DISPLAY=$DISPLAY_IN_ROOT} /bin/bash -c "$@"
}
# A user's number in the root (this machine may have no such user).
user_id() { awk -F: -v u="$1" '$1 == u { print $3 }' "$root/etc/passwd"; }
installed_count() { grep -c '^Status: install ok installed' "$root/var/lib/dpkg/status"; }
# The tree as a clone holds it, with what is changed or new here on top (not the build
# folders, nor what .gitignore leaves out): a clone of a work tree of this repository too.
copy_tree() {
  local dest="$root$1" owner=$2
  git clone -q --no-hardlinks "$here" "$dest" 2>/dev/null
  (cd "$here" && git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -C "$dest" -xf -
  chown -R "$(user_id "$owner"):$(user_id "$owner")" "$dest"
}

phase "root made: mmdebstrap --variant=important bookworm"
# The suites and components this machine's apt uses, as deb lines; the mirror is never
# named here.
mapfile -t sources < <(apt-get indextargets --format '$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)' \
  'Identifier: Packages' | awk '$1 == "deb" { c[$2 " " $3] = c[$2 " " $3] (c[$2 " " $3] ? " " : "") $4 }
    END { for (k in c) print "deb " k " " c[k] }' | sort -u)
[ ${#sources[@]} -gt 0 ] || { echo "fresh-machine-test: apt here knows no sources (run apt-get update)" >&2; exit 1; }
# mmdebstrap mounts /proc, /sys and /dev in the root while it works: in namespaces of its
# own, so that a run stopped half-way leaves none of them.
isolated mmdebstrap --quiet --mode=root --variant=important --format=directory --skip=download/empty \
  --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
  --setup-hook="sync-in $archives /var/cache/apt/archives" \
  --customize-hook="sync-out /var/cache/apt/archives $archives" \
  bookworm "$root" "${sources[@]}" >"$out/mmdebstrap.log" 2>&1 ||
  { tail -n 20 "$out/mmdebstrap.log" >&2; exit 1; }
rm -rf "$archives/partial" && mkdir -p "$archives/partial"
# A machine knows its own name.
printf '127.0.1.1\t%s\n' "$(cat "$root/etc/hostname")" >>"$root/etc/hosts"
as_root /bin/sh -c 'useradd -m -s /bin/bash tester && useradd -m -s /bin/bash visitor'
copy_tree /home/visitor/quillonbrasket visitor
copy_tree /home/tester/quillonbrasket tester
copy_tree /root/quillonbrasket root
echo "$(installed_count) packages installed"
phase_done

phase "run-show.sh without root or sudo: the one line"
before=$(installed_count)
set +e
as_user visitor 'cd ~/quillonbrasket && tools/run-show.sh' >"$out/no-sudo.log" 2>&1
status=$?
set -e
cat "$out/no-sudo.log"
[ "$status" -eq 1 ] || { echo "fresh-machine-test: without sudo the show's set-up ended with status $status, not 1" >&2; exit 1; }
[ "$(grep -c . "$out/no-sudo.log")" -eq 1 ] && grep -q 'needs root.*sudo.*apt-get install' "$out/no-sudo.log" ||
  { echo "fresh-machine-test: without sudo the show's set-up did not say what to do in one line" >&2; exit 1; }
[ "$(installed_count)" -eq "$before" ] || { echo "fresh-machine-test: without sudo packages were installed" >&2; exit 1; }
phase_done

phase "as root, as the README says: git and sudo, the user in the sudo group"
as_root /bin/sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq git sudo >/dev/null &&
  adduser --quiet tester sudo &&
  echo "tester ALL=(ALL:ALL) NOPASSWD: ALL" > /etc/sudoers.d/tester-without-password'
phase_done

phase "run-show.sh as a user with sudo: installed, built, first frame"
: >"$out/xvfb-display"
Xvfb -screen 0 1024x768x24 -br -nolisten tcp -displayfd 3 3>"$out/xvfb-display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$out/xvfb-display" ] && break; sleep 0.1; done
display=":$(head -n 1 "$out/xvfb-display")"
DISPLAY_IN_ROOT=$display as_user --x11 tester 'cd ~/quillonbrasket && tools/run-show.sh' >"$out/show.log" 2>&1 &
show_pid=$!
pids+=("$show_pid")
# The first frame: the screen, black until the show draws, holds a lit pixel. An X screen
# dump (xwd's format: a header of 32-bit big-endian fields, the colour map, the rows) is
# read from stdin; where a pixel is lit it is saved as an RGB PNG and the status is 0.
xwd_lit='
import struct, sys, zlib
data = sys.stdin.buffer.read()
f = struct.unpack(">25I", data[:100])
header, width, height, order, bpp, stride, ncolours = f[0], f[4], f[5], f[7], f[11], f[12], f[19]
pixels = data[header + 12 * ncolours:]
if bpp != 32 or not any(pixels[:stride * height]):
    sys.exit(1)
rows = b""
for y in range(height):
    row = pixels[y * stride:y * stride + 4 * width]
    rgb = bytearray(3 * width)
    for x in range(width):
        b, g, r = (row[4 * x], row[4 * x + 1], row[4 * x + 2]) if order == 0 else (row[4 * x + 3], row[4 * x + 2], row[4 * x + 1])
        rgb[3 * x:3 * x + 3] = bytes((r, g, b))
    rows += b"\0" + bytes(rgb)
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
open(sys.argv[1], "wb").write(png + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
'
seen=""
for _ in $(seq 1800); do
  kill -0 "$show_pid" 2>/dev/null || break
  if xwd -root -silent -display "$display" 2>/dev/null |
    python3 -c "$xwd_lit" "$out/first-frame.png" 2>/dev/null; then
    seen=yes
    break
  fi
  sleep 0.5
done
# Then Esc, as a viewer leaves it: the show ends with status 0.
ended=""
if [ -n "$seen" ]; then
  DISPLAY=$display xdotool key Escape
  for _ in $(seq 100); do
    kill -0 "$show_pid" 2>/dev/null || { ended=yes; break; }
    sleep 0.1
  done
fi
status=0
if [ -n "$ended" ]; then
  wait "$show_pid" || status=$?
else
  stop_tree "$show_pid"
  wait "$show_pid" 2>/dev/null || true
fi
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""
tail -n 5 "$out/show.log"
[ -n "$seen" ] || { echo "fresh-machine-test: the show drew no frame (log: $out/show.log)" >&2; exit 1; }
echo "first frame seen: $out/first-frame.png"
[ -n "$ended" ] && [ "$status" -eq 0 ] ||
  { echo "fresh-machine-test: Esc did not end the show with status 0 (${ended:+status $status}${ended:-still running})" >&2; exit 1; }
phase_done

phase "run-tests.sh as root${tests_args:+ ${tests_args[*]}}"
set +e
as_root /bin/bash -c "cd /root/quillonbrasket && tools/run-tests.sh ${tests_args[*]}" > >(tee "$out/tests.log") 2>&1
status=$?
set -e
# The suite's own steps and their times, from its step lines.
awk '/^== / && / s in\)$/ { sub(/^== /, ""); print "  " $0 }' "$out/tests.log"
phase_done
exit "$status"
