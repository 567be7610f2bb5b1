#!/bin/sh
# Fetches Debian source packages at pinned versions and unpacks them, for the scripts that
# cross-build libraries (tools/make-web-libs.sh, tools/make-windows-libs.sh).
#
#   tools/fetch-debian-sources.sh WORKDIR PACKAGE=VERSION...
#
# The sources come from the Debian mirror apt already uses, through a private apt
# configuration in WORKDIR/apt (the system's lists are not touched); each file is checked
# against the checksum apt lists for it and unpacked into WORKDIR/src. Nothing else is
# fetched.
set -eu
if [ $# -lt 2 ]; then
    echo "usage: $0 WORKDIR PACKAGE=VERSION..." >&2
    exit 2
fi
work=$1
shift
mkdir -p "$work/apt/lists/partial" "$work/src"

# A deb-src line for every Debian mirror the system's own deb lines use.
sources="$work/apt/sources.list"
: > "$sources"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case "$f" in
    *.sources)
        awk '/^URIs:/ {u=$2} /^Suites:/ {s=""; for (i = 2; i <= NF; i++) s = s " " $i}
             /^Components:/ {c=""; for (i = 2; i <= NF; i++) c = c " " $i}
             /^$/ {if (u ~ /debian/) {n = split(s, a, " "); for (i = 1; i <= n; i++) print "deb-src " u " " a[i] c}; u=""}
             END {if (u ~ /debian/) {n = split(s, a, " "); for (i = 1; i <= n; i++) print "deb-src " u " " a[i] c}}' "$f" ;;
    *)
        awk '$1 == "deb" && $2 ~ /debian/ {$1 = "deb-src"; print}' "$f" ;;
    esac
done | sort -u >> "$sources"
if [ ! -s "$sources" ]; then
    echo "fetch-debian-sources: no Debian mirror in the system's apt sources" >&2
    exit 1
fi
apt_private="-o APT::Sandbox::User=$(id -un) -o Dir::Etc::SourceList=$sources -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists=$work/apt/lists -o Dir::Cache=$work/apt"
# shellcheck disable=SC2086
apt-get $apt_private -q update >/dev/null

cd "$work/src"
: > uris
# apt lists each file of a source package with its checksum; the files are fetched from
# the mirror and checked against it. Some upstream signatures (.asc; mpg123's) are listed
# but not on the mirror; the tarballs' checksums come from the signed release files all
# the same, so signatures are skipped and dpkg-source is told not to look for them.
for pkg in "$@"; do
    # shellcheck disable=SC2086
    apt-get $apt_private -q --print-uris source "$pkg" | grep "^'" >> uris
done
python3 - uris <<'PY'
import hashlib, os, sys, urllib.request
for line in open(sys.argv[1]):
    uri, name, size, digest = line.split()
    if name.endswith(".asc"):
        continue
    kind, want = digest.split(":", 1)
    if os.path.exists(name) and hashlib.new(kind.lower(), open(name, "rb").read()).hexdigest() == want:
        continue
    try:
        data = urllib.request.urlopen(uri.strip("'"), timeout=120).read()
    except OSError as e:
        sys.exit("fetch-debian-sources: " + uri.strip("'") + ": " + str(e))
    if hashlib.new(kind.lower(), data).hexdigest() != want:
        sys.exit("fetch-debian-sources: " + name + ": checksum does not match the mirror's index")
    open(name, "wb").write(data)
PY
for dsc in *.dsc; do
    dpkg-source --no-check -x "$dsc" >/dev/null
done
