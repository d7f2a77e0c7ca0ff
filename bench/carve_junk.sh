#!/usr/bin/env bash
# What the signature scan lists on sources that hold no lost file: an ext4
# volume of ordinary files (ext4 is not read as a file system, so everything
# on it is carved) and an image of random bytes. Prints, per source, the count
# of carved files, their total listed size against the source's size, the
# largest, and one line per type.
#
#   bench/carve_junk.sh                      # builds a Release zida-cli in build-bench-scan if needed
#   ZIDA_CLI=path/to/zida-cli bench/carve_junk.sh
#   EXT4_MIB=2048 RANDOM_MIB=1024 FILL=/usr/share TEXT=1 bench/carve_junk.sh
#
# TEXT=1 adds --text (plain-text carving). The images are made in /tmp and
# removed on exit; mkfs.ext4 fills the volume from FILL with -d.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
ext4_mib="${EXT4_MIB:-2048}"
random_mib="${RANDOM_MIB:-1024}"
fill="${FILL:-/usr/share}"
extra=()
[[ "${TEXT:-0}" == 1 ]] && extra+=(--text)

cli="${ZIDA_CLI:-}"
if [[ -z "$cli" ]]; then
  build="$here/build-bench-scan"
  cli="$build/src/cli/zida-cli"
  if [[ ! -x "$cli" ]]; then
    [[ -f "$build/CMakeCache.txt" ]] ||
      cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIDA_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target zida-cli -j2 >/dev/null
  fi
fi
command -v mkfs.ext4 >/dev/null || { echo "mkfs.ext4 (e2fsprogs) is needed" >&2; exit 1; }

work="$(mktemp -d /tmp/zida-carve-junk.XXXXXX)"
trap 'rm -rf "$work"' EXIT

summary() { # image -> the carved files zida-cli lists there, by type
  local img="$1"
  "$cli" list "$img" --json "${extra[@]}" >"$work/list.json" 2>/dev/null || true
  python3 - "$work/list.json" "$(stat -c %s "$img")" <<'EOF'
import collections, json, sys
try:
    entries = json.load(open(sys.argv[1]))["entries"]
except (ValueError, KeyError):
    entries = []
size = int(sys.argv[2])
by = collections.defaultdict(lambda: [0, 0, 0])
files = total = largest = 0
for e in entries:
    if e["folder"]:
        continue
    kind = e["path"].rsplit(".", 1)[-1]
    files += 1
    total += e["size"]
    largest = max(largest, e["size"])
    t = by[kind]
    t[0] += 1
    t[1] += e["size"]
    t[2] = max(t[2], e["size"])
print(f"  {files} files, {total} bytes listed ({total / size:.4f} x the source), largest {largest}")
for kind, (n, s, m) in sorted(by.items(), key=lambda kv: -kv[1][1]):
    print(f"    {kind:5} {n:7} files {s:16} bytes  largest {m}")
EOF
}

echo "ext4 volume of ${ext4_mib} MiB filled from $fill"
mkfs.ext4 -q -F -b 4096 -d "$fill" "$work/ext4.img" "${ext4_mib}M" >/dev/null 2>&1 ||
  echo "  (mkfs.ext4 stopped early: the volume holds what fitted)"
summary "$work/ext4.img"
rm -f "$work/ext4.img"

echo "random data, ${random_mib} MiB"
head -c "$((random_mib * 1024 * 1024))" /dev/urandom >"$work/random.img"
summary "$work/random.img"
