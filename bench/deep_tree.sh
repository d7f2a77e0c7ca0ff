#!/usr/bin/env bash
# Peak memory and time of `zida-cli list` on NTFS volumes whose tree is a
# chain of folders DEPTH deep, each folder (40-character names) holding one
# file beside the next folder: the shape in which a walk that keeps a path
# per waiting entry grows with the square of the depth. The volumes are made
# by mkntfs and bench/ntfs_generated_volume.py (chain mode).
#
#   bench/deep_tree.sh                                  # the Release zida-cli of common.sh
#   DEPTHS="2000 4000 8000" ZIDA_CLI="old/zida-cli new/zida-cli" bench/deep_tree.sh
#
# Needs mkntfs, python3 and /usr/bin/time. The listing of 8,000 levels is
# about 2.6 GB of text (to /dev/null).
#
# 2026-12-14, 2 shared cores, Release: the walk that kept a path per waiting
# entry peaked at 330 MiB (depth 4,000) and 1,280 MiB (8,000); with one path
# 66 and 42 MiB, the scan's own memory.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
depths="${DEPTHS:-4000 8000}"
for tool in mkntfs python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "deep_tree.sh: $tool is needed" >&2; exit 1; }
done
if [[ -n "${ZIDA_CLI:-}" ]]; then
  clis="$ZIDA_CLI"
else
  . "$here/bench/common.sh"
  clis="$cli"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/zida-deep-tree.XXXXXX")"
trap 'rm -rf "$work"' EXIT

for depth in $depths; do
  img="$work/deep-$depth.img"
  truncate -s 512M "$img"
  mkntfs -F -q -f -c 4096 "$img" > /dev/null 2>&1
  python3 "$here/bench/ntfs_generated_volume.py" "$img" "$depth" "$depth" chain > /dev/null
  for cli in $clis; do
    /usr/bin/time -v "$cli" list "$img" --no-raw > /dev/null 2> "$work/time" || true
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time")
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
    status=$(awk -F': ' '/Exit status/ {print $2}' "$work/time")
    printf 'depth %6s  %-40s peak %8.1f MiB  %7.1f s  exit %s\n' "$depth" "$cli" "$(echo "$peak / 1024" | bc -l)" \
      "$wall" "$status"
  done
done
