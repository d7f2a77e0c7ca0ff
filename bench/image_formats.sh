#!/usr/bin/env bash
# A whole `zida-cli scan` of one disk in each image format zida reads, against
# the same scan of the raw disk, all page-cached: the ratio is what reading
# through the format's library costs.
#
#   bench/image_formats.sh                  # 2 GiB of random data, Release zida-cli in build-bench-scan
#   SIZE_MIB=512 RUNS=1 bench/image_formats.sh
#   ZIDA_CLI=path/to/zida-cli RAW=disk.img bench/image_formats.sh
#
# Random data keeps every format honest: nothing is sparse, nothing
# compresses, so every sector goes through the library's read path.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
size_mib="${SIZE_MIB:-2048}"
runs="${RUNS:-2}"

# shellcheck source=common.sh
. "$here/bench/common.sh"
for tool in ewfacquire qemu-img split bc; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/deps.sh)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/zida-image-formats.XXXXXX")"
trap 'rm -rf "$work"' EXIT
raw="$work/disk.raw"
if [[ -n "${RAW:-}" ]]; then
  cp "$RAW" "$raw"
else
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$raw"
fi
echo "converting a $(($(stat -c %s "$raw") / 1048576)) MiB disk in $work"

# name | command making it (run in $work) | what zida-cli opens
formats=(
  "raw|true|disk.raw"
  "split raw|split -d -a 3 --numeric-suffixes=1 -b 650M disk.raw piece.|piece.001"
  "E01|ewfacquire -u -q -t single disk.raw|single.E01"
  "E01 fast compression|ewfacquire -u -q -c fast -t fast disk.raw|fast.E01"
  "VHD dynamic|qemu-img convert -f raw -O vpc -o force_size=on disk.raw disk.vhd|disk.vhd"
  "VHD fixed|qemu-img convert -f raw -O vpc -o subformat=fixed,force_size=on disk.raw disk.vhd|disk.vhd"
  "VHDX|qemu-img convert -f raw -O vhdx disk.raw disk.vhdx|disk.vhdx"
  "VMDK monolithicSparse|qemu-img convert -f raw -O vmdk disk.raw mono.vmdk|mono.vmdk"
  "VMDK twoGbMaxExtentSparse|qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse disk.raw two.vmdk|two.vmdk"
  "QCOW2|qemu-img convert -f raw -O qcow2 disk.raw disk.qcow2|disk.qcow2"
)


raw_s=""
printf '%-28s %9s %9s %7s\n' format "scan s" "MiB/s" "x raw"
for entry in "${formats[@]}"; do
  IFS='|' read -r name make source <<<"$entry"
  (cd "$work" && $make >/dev/null 2>&1) || { echo "$name: cannot make it" >&2; continue; }
  cat "$work"/* >/dev/null  # page-cache what the scan reads
  best=$(for _ in $(seq "$runs"); do seconds "$cli" scan "$work/$source"; done | sort -g | head -1)
  [[ -n "$raw_s" ]] || raw_s=$best
  printf '%-28s %9.2f %9.1f %7.2f\n' "$name" "$best" "$(echo "$(stat -c %s "$raw") / 1048576 / $best" | bc -l)" \
    "$(echo "$best / $raw_s" | bc -l)"
  # Keep the disk space of one converted copy at a time.
  [[ $source == disk.raw ]] || find "$work" -maxdepth 1 -type f ! -name disk.raw -delete
done
