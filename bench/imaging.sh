#!/usr/bin/env bash
# The first copying pass of `zida-cli image` against a plain copy of the same
# page-cached image: it should keep at least 0.8 of the plain copy's speed.
#
#   bench/imaging.sh                    # builds a Release zida-cli in build-bench-scan if needed
#   ZIDA_CLI=path/to/zida-cli SIZE_MIB=1024 RUNS=3 bench/imaging.sh
#
# Source and copies live in /tmp (set TMPDIR for another file system) and are
# removed on exit.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
size_mib="${SIZE_MIB:-1024}"
runs="${RUNS:-3}"

# shellcheck source=common.sh
. "$here/bench/common.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/zida-imaging.XXXXXX")"
trap 'rm -rf "$work"' EXIT
src="$work/source.img"
echo "making a ${size_mib} MiB image of random data in $work"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$src"
cat "$src" >/dev/null  # page-cache it once

best() { sort -g | head -1; }
# Each run copies into a new file and flushes it, as the imager does.
plain() { rm -f "$work/plain.img"; dd if="$src" of="$work/plain.img" bs=64K conv=fsync status=none; }
image() { rm -f "$work/copy.img" "$work/copy.map"; "$cli" image "$src" "$work/copy.img" >/dev/null 2>&1; }

plain_s=$(for _ in $(seq "$runs"); do seconds plain; done | best)
image_s=$(for _ in $(seq "$runs"); do seconds image; done | best)
cmp -s "$src" "$work/copy.img" || { echo "the copy differs from the source" >&2; exit 1; }

ratio=$(echo "$plain_s / $image_s" | bc -l)
printf 'size            %d MiB\n' "$size_mib"
printf 'plain copy      %.3f s  (dd bs=64K conv=fsync, best of %d)\n' "$plain_s" "$runs"
printf 'zida-cli image  %.3f s  (best of %d)\n' "$image_s" "$runs"
printf 'speed ratio     %.2f of the plain copy (target >= 0.8)\n' "$ratio"
