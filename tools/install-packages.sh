#!/usr/bin/env bash
# Installs those of the given Debian packages that are not installed yet, with apt-get
# (through sudo when not root; without either, says so and installs nothing), waiting for another apt run to let go of its lock.
#   tools/install-packages.sh [--no-recommends] TAG PACKAGE...
# TAG names the caller in the one line said before installing.
set -euo pipefail
recommends=()
if [ "${1:-}" = --no-recommends ]; then
  recommends=(--no-install-recommends)
  shift
fi
tag="$1"
shift

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
  # Nothing is installed unless all of it can be: without root and without sudo rights,
  # one line says what is missing and the ways to go on.
  if ! command -v sudo >/dev/null 2>&1 || ! sudo true 2>/dev/null; then
    how="install sudo and add $(id -un) to the sudo group (as root: apt-get install sudo; adduser $(id -un) sudo; then log in again)"
    command -v sudo >/dev/null 2>&1 && how="add $(id -un) to the sudo group (as root: adduser $(id -un) sudo; then log in again)"
    echo "$tag: installing packages needs root, and $(id -un) is not root and cannot use sudo: run this as root, or $how, or install them yourself as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
echo "$tag: installing ${missing[*]}" >&2
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
  "${recommends[@]}" "${missing[@]}" >/dev/null
