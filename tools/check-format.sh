#!/usr/bin/env bash
# Checks that the C and C++ sources are laid out as .clang-format says, with Debian 12's
# clang-format (another version may lay some lines out otherwise). Names each file that
# differs, with clang-format's own lines, and exits 1 then.
#   tools/check-format.sh [CLANG-FORMAT]     check (default: clang-format-14, else clang-format)
#   tools/check-format.sh --fix [CLANG-FORMAT]  lay the files out in place
set -euo pipefail
cd "$(dirname "$0")/.."
fix=false
if [ "${1:-}" = --fix ]; then
  fix=true
  shift
fi
tool=${1:-$(command -v clang-format-14 || command -v clang-format || true)}
if [ -z "$tool" ]; then
  echo "check-format: no clang-format found (Debian's package clang-format)" >&2
  exit 1
fi
# The code's folders; build folders lie beside them and are not looked at.
mapfile -d '' files < <(find host platform scenes sound support timeline tests tools web \
  -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z)
if $fix; then
  "$tool" --style=file -i "${files[@]}"
  exit 0
fi
said=$(mktemp)
trap 'rm -f "$said"' EXIT
status=0
for f in "${files[@]}"; do
  if ! "$tool" --style=file --dry-run --Werror "$f" 2>"$said"; then
    echo "check-format: $f is not laid out as .clang-format says (tools/check-format.sh --fix lays it out):" >&2
    head -n 20 "$said" >&2
    status=1
  fi
done
exit $status
