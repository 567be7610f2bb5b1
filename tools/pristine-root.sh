#!/usr/bin/env bash
# Pristine Debian 12 roots for the runs that prove the project on a machine that has never
# seen it (tools/fresh-machine-test.sh, tools/package-in-clean-root.sh), which source this
# file: roots made by mmdebstrap from the suites this machine's apt uses (the mirror is
# never named here), and commands run in them, each in mount and PID namespaces of its own,
# so that its mounts are undone and nothing it started is left running whatever happens.
# The caller sets here (the tree), archives (the folder of apt's downloads, lent to every
# root) and pids=() (what a stop must end), and defines fail MESSAGE.
#
# Run as a program, it is the first command of such a namespace, still on this machine's
# files: the root's mounts, then the root made the namespace's own (pivot_root, not chroot,
# so that programs inside may make namespaces of their own, as browsers' sandboxes do),
# then the command:
#   tools/pristine-root.sh --inside ROOT ARCHIVES X11 COMMAND...
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  [ "${1:-}" = --inside ] || { echo "usage: $0 --inside ROOT ARCHIVES X11 COMMAND..." >&2; exit 2; }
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

pristine_root_program="$here/tools/pristine-root.sh"
search_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# A user's, as Debian's login gives it (installed games are in /usr/games).
user_path=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games

# Ends a process and the ones it started (a step started in the background runs its
# namespaces' unshare as a child of a subshell).
stop_tree() {
  pkill -P "$1" 2>/dev/null || true
  kill "$1" 2>/dev/null || true
}
# end_run TAG DIR KEEP: at a run's end, its processes ended and waited for (only these: a
# signal met while a step's output goes to its log's tee runs this with that output still
# open, and the tee ends only after the run's shell does), then DIR, the run's roots,
# removed, unless KEEP is 1 or something is still mounted under it.
end_run() {
  local tag=$1 dir=$2 keep=$3 pid
  for pid in "${pids[@]}"; do stop_tree "$pid"; done
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  for pid in "${pids[@]}" $xvfb_pid; do wait "$pid" 2>/dev/null || true; done
  if [ "$keep" -eq 1 ]; then
    echo "$tag: kept for a look: $dir"
  elif findmnt -rn -o TARGET | grep -qF "$dir"; then
    echo "$tag: something is still mounted under $dir; it is left as it is" >&2
  else
    rm -rf --one-file-system "$dir"
  fi
}
# A command in namespaces of its own, whose end ends every process it started and undoes
# every mount it made; waited for in the background, so that Ctrl-C or a SIGTERM of the run
# ends it at once. The run's saved output (5 and 6, where the caller keeps them) stays out.
isolated() {
  unshare --mount --pid --fork --kill-child --propagation private -- "$@" 5>&- 6>&- &
  local pid=$!
  pids+=("$pid")
  wait "$pid"
}
# in_root [--x11] ROOT COMMAND...: a command in ROOT; --x11 lends it this machine's X
# servers (DISPLAY_IN_ROOT names the one for as_user).
in_root() {
  local x11=no
  [ "$1" = --x11 ] && { x11=yes; shift; }
  local root=$1
  shift
  isolated "$pristine_root_program" --inside "$root" "$archives" "$x11" "$@"
}
# as_root ROOT COMMAND...: as root, in a clean environment.
as_root() {
  local root=$1
  shift
  in_root "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root PATH="$search_path" LANG=C.UTF-8 \
    TERM=dumb DEBIAN_FRONTEND=noninteractive "$@"
}
# A user's number in ROOT (this machine may have no such user).
user_id() { awk -F: -v u="$2" '$1 == u { print $3 }' "$1/etc/passwd"; }
# as_user [--x11] ROOT USER SCRIPT: bash running SCRIPT as a user logged in, with their
# runtime folder.
as_user() {
  local x11=()
  [ "$1" = --x11 ] && { x11=(--x11); shift; }
  local root=$1 user=$2
  shift 2
  in_root "${x11[@]}" "$root" /usr/sbin/runuser -u "$user" -- /usr/bin/env -i HOME="/home/$user" USER="$user" \
    LOGNAME="$user" XDG_RUNTIME_DIR="/run/user/$(user_id "$root" "$user")" PATH="$user_path" LANG=C.UTF-8 \
    TERM=dumb ${DISPLAY_IN_ROOT:+DISPLAY=$DISPLAY_IN_ROOT} /bin/bash -c "$@"
}

# The suites and components this machine's apt uses, as deb lines, in sources.
mapfile -t sources < <(apt-get indextargets --format '$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)' \
  'Identifier: Packages' | awk '$1 == "deb" { c[$2 " " $3] = c[$2 " " $3] (c[$2 " " $3] ? " " : "") $4 }
    END { for (k in c) print "deb " k " " c[k] }' | sort -u)
[ ${#sources[@]} -gt 0 ] || fail "apt here knows no sources (run apt-get update)"

# make_root VARIANT FORMAT TARGET LOG [OPTIONS...]: a bookworm root from those sources,
# mmdebstrap's own mounts in namespaces of their own. A directory root keeps apt's
# downloads folder (the archives are lent to it at each step) and knows its own name.
make_root() {
  local variant=$1 format=$2 target=$3 log=$4
  shift 4
  local keep_archives=()
  [ "$format" = directory ] && keep_archives=(--skip=download/empty)
  isolated mmdebstrap --quiet --mode=root --variant="$variant" --format="$format" "${keep_archives[@]}" \
    --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
    --setup-hook="sync-in $archives /var/cache/apt/archives" \
    --customize-hook="sync-out /var/cache/apt/archives $archives" \
    "$@" bookworm "$target" "${sources[@]}" >"$log" 2>&1 || return 1
  rm -rf "$archives/partial" && mkdir -p "$archives/partial"
  [ "$format" = directory ] && printf '127.0.1.1\t%s\n' "$(cat "$target/etc/hostname")" >>"$target/etc/hosts"
  return 0
}

# copy_tree DEST UID:GID: the tree as a clone holds it, with what is changed or new here on
# top (not the build folders, nor what .gitignore leaves out): a clone of a work tree of
# this repository too.
copy_tree() {
  local dest=$1 owner=$2
  git clone -q --no-hardlinks "$here" "$dest" 2>/dev/null
  (cd "$here" && git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -C "$dest" -xf -
  chown -R "$owner" "$dest"
}

# screen_lit DISPLAY PNG: whether the X screen, black until a program draws, holds a lit
# pixel; where it does it is saved as an RGB PNG. The screen's dump is xwd's format: a
# header of 32-bit big-endian fields, the colour map, the rows.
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
screen_lit() {
  xwd -root -silent -display "$1" 2>/dev/null | python3 -c "$xwd_lit" "$2" 2>/dev/null
}

# take_run_folders TAG CACHE OUT: the run's cache of apt archives ($cache, $archives:
# XDG_CACHE_HOME's CACHE, kept from run to run), held by this run alone on descriptor 8 (a
# run started beside it says so and waits), and its output folder ($out: the tree's OUT,
# made anew).
take_run_folders() {
  cache="${XDG_CACHE_HOME:-$HOME/.cache}/$2"
  archives="$cache/archives"
  mkdir -p "$archives/partial"
  exec 8>"$cache/lock"
  flock -n 8 || { echo "$1: waiting for another run to let go of $cache" >&2; flock 8; }
  out="$here/$3"
  rm -rf "$out"
  mkdir -p "$out"
}

# watch_show PID PNG TRIES [READY_FILE [PLAY_S]]: a show started as PID on the run's Xvfb
# ($display), watched as a viewer would: up to TRIES half-seconds for its first frame (a lit
# pixel on the screen, saved to PNG; once READY_FILE is there, when given), PLAY_S seconds of
# the show, then Esc, pressed until the show ends (10 s at most); a show that does not end
# is stopped. show_seen is yes when the frame came, show_ended yes when Esc ended the show,
# show_status its exit status.
watch_show() {
  local pid=$1 png=$2 tries=$3 ready=${4:-} play_s=${5:-0}
  show_seen=""
  show_ended=""
  show_status=0
  for _ in $(seq "$tries"); do
    kill -0 "$pid" 2>/dev/null || break
    if { [ -z "$ready" ] || [ -e "$ready" ]; } && screen_lit "$display" "$png"; then
      show_seen=yes
      break
    fi
    sleep 0.5
  done
  if [ -n "$show_seen" ]; then
    sleep "$play_s"
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || { show_ended=yes; break; }
      DISPLAY=$display xdotool key Escape 2>/dev/null || true
      sleep 0.2
    done
  fi
  if [ -n "$show_ended" ]; then
    wait "$pid" || show_status=$?
  else
    stop_tree "$pid"
    wait "$pid" 2>/dev/null || true
  fi
}

# start_xvfb FILE: an X server of the run's own, black until drawn on, in xvfb_pid; its
# display (":N") in display.
start_xvfb() {
  : >"$1"
  Xvfb -screen 0 1024x768x24 -br -nolisten tcp -displayfd 3 3>"$1" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$1" ] && break; sleep 0.1; done
  [ -s "$1" ] || fail "Xvfb did not start"
  display=":$(head -n 1 "$1")"
}
