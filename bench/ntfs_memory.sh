#!/usr/bin/env bash
# Peak memory and time of `zida-cli list` and `recover --no-raw` on NTFS
# volumes with many files, and the bytes per file the growth between the two
# largest volumes costs. The volumes are made by mkntfs, their $MFT grown by
# bench/ntfs_generated_volume.py (files of zeros, a third of them resident).
# Up to about 250,000 files the peak is the scan's own (about 66 MiB), not the
# tree's, and a growth from there reads too low: the smaller volume holds
# 400,000 files unless COUNTS says otherwise.
#
#   bench/ntfs_memory.sh                       # the Release zida-cli of common.sh
#   ZIDA_CLI="old/zida-cli new/zida-cli" bench/ntfs_memory.sh
#   COUNTS="200000 400000 1000000" RECOVER=0 bench/ntfs_memory.sh
#
# Needs mkntfs, python3 and /usr/bin/time; about 4 GB free in $TMPDIR for
# the recovered files of the million (RECOVER=0 leaves recover out).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
counts="${COUNTS:-400000 1000000}"
recover="${RECOVER:-1}"
for tool in mkntfs python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "ntfs_memory.sh: $tool is needed" >&2; exit 1; }
done
if [[ -n "${ZIDA_CLI:-}" ]]; then
  clis="$ZIDA_CLI"
else
  . "$here/bench/common.sh"
  clis="$cli"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/zida-ntfs-memory.XXXXXX")"
trap 'rm -rf "$work"' EXIT

run() {  # label files cli command... -> one line: peak MiB, seconds, entries
  local label=$1 files=$2 cli=$3
  shift 3
  /usr/bin/time -v "$cli" "$@" > "$work/out" 2> "$work/time" || true
  local wall peak
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
  printf '%-8s %8s files  %-40s peak %7.1f MiB  %7.1f s  %9s lines out\n' "$label" "$files" "$cli" \
    "$(echo "$peak / 1024" | bc -l)" "$wall" "$(wc -l < "$work/out")"
  echo "$label $files $cli $peak" >> "$work/peaks"
}

for files in $counts; do
  # The $MFT grows into the MFT zone, an eighth of the volume.
  gib=$(( (files * 1024 * 8 / (1 << 30)) + 2 ))
  img="$work/ntfs-$files.img"
  truncate -s "${gib}G" "$img"
  mkntfs -F -Q -q -c 4096 "$img" > /dev/null 2>&1
  python3 "$here/bench/ntfs_generated_volume.py" "$img" "$files" > /dev/null
  for cli in $clis; do
    run list "$files" "$cli" list "$img" --no-raw
    if [[ "$recover" == 1 ]]; then
      run recover "$files" "$cli" recover "$img" --no-raw --to "$work/out-dir" --force
      rm -rf "$work/out-dir"
    fi
  done
  rm -f "$img"
done

# Bytes per file between the two largest volumes: the fixed part drops out.
python3 - "$work/peaks" <<'EOF'
import sys, collections
runs = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    label, files, cli, peak = line.split()
    runs[(label, cli)][int(files)] = int(peak) * 1024
for (label, cli), by in runs.items():
    if len(by) < 2:
        continue
    lo, hi = sorted(by)[-2:]
    print("%-8s %-40s %.0f bytes per file from %d to %d files" % (label, cli, (by[hi] - by[lo]) / (hi - lo), lo, hi))
EOF
