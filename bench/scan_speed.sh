#!/usr/bin/env bash
# Whole-scan throughput against a plain sequential read of the same page-cached
# image: `zida-cli scan` (all engines) should keep at least half the read speed.
#
#   bench/scan_speed.sh                 # builds a Release zida-cli in build-bench-scan if needed
#   ZIDA_CLI=path/to/zida-cli bench/scan_speed.sh
#   SIZE_MIB=512 RUNS=5 bench/scan_speed.sh
#
# The image (random data with a small FAT32 volume and a few JPEGs dd'd in at
# sector offsets) is made in /tmp and removed on exit.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
size_mib="${SIZE_MIB:-2048}"
runs="${RUNS:-3}"

# shellcheck source=common.sh
. "$here/bench/common.sh"
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed for peak memory" >&2; exit 1; }

work="$(mktemp -d /tmp/zida-scan-speed.XXXXXX)"
trap 'rm -rf "$work"' EXIT
img="$work/disk.img"

echo "making a ${size_mib} MiB image of random data in $work"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$img"

# A few real things to find, so every engine does some work besides rejecting.
if command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null; then
  fat="$work/fat.img"
  truncate -s 40M "$fat"
  mkfs.fat -F 32 -n SPEEDTEST "$fat" >/dev/null
  for i in 1 2 3; do head -c $((i * 70000)) /dev/urandom >"$work/f$i.bin"; done
  MTOOLS_SKIP_CHECK=1 mmd -i "$fat" ::/docs
  MTOOLS_SKIP_CHECK=1 mcopy -i "$fat" "$work/f1.bin" "$work/f2.bin" ::/docs/
  MTOOLS_SKIP_CHECK=1 mcopy -i "$fat" "$work/f3.bin" ::/
  dd if="$fat" of="$img" bs=512 seek=$((1 * 1024 * 2048 + 63)) conv=notrunc status=none
  rm -f "$fat" "$work"/f?.bin
  echo "  FAT32 volume at sector $((1 * 1024 * 2048 + 63))"
fi
if command -v convert >/dev/null; then
  for i in 1 2 3 4; do
    convert -size 320x240 "plasma:" "$work/p$i.jpg" 2>/dev/null || continue
    at=$(((size_mib / 5) * i * 2048 + 7))
    dd if="$work/p$i.jpg" of="$img" bs=512 seek="$at" conv=notrunc status=none
    echo "  JPEG at sector $at"
  done
  rm -f "$work"/p?.jpg
fi

bytes=$(stat -c %s "$img")
cat "$img" >/dev/null  # page-cache it once

best() { sort -g | head -1; }

read_s=$(for _ in $(seq "$runs"); do seconds dd if="$img" of=/dev/null bs=3M; done | best)
scan_s=$(for _ in $(seq "$runs"); do seconds "$cli" scan "$img"; done | best)
# Peak memory of the scan alone: /usr/bin/time writes after the program's stderr.
peak_kb=$( (/usr/bin/time -f '%M' -o "$work/mem" "$cli" scan "$img" >/dev/null 2>&1; cat "$work/mem") | tail -1)

mibs() { echo "scale=1; $bytes / 1048576 / $1" | bc -l; }
printf 'image        %d MiB, %d run(s), best of\n' "$((bytes / 1048576))" "$runs"
printf 'read (dd)    %.3f s  %s MiB/s\n' "$read_s" "$(mibs "$read_s")"
printf 'zida scan    %.3f s  %s MiB/s\n' "$scan_s" "$(mibs "$scan_s")"
printf 'ratio        %.2f (scan throughput / read throughput; goal >= 0.50)\n' "$(echo "$read_s / $scan_s" | bc -l)"
printf 'peak memory  %d MB\n' "$((peak_kb / 1024))"
echo "scan result:"
"$cli" scan "$img" 2>/dev/null | sed 's/^/  /'
