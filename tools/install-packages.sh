#!/usr/bin/env bash
# Installs those of the given Debian packages that are not installed yet, with apt-get
# (through sudo when not root), waiting for another apt run to let go of its lock.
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
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "$tag: installing ${missing[*]}" >&2
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
  "${recommends[@]}" "${missing[@]}" >/dev/null
