#!/usr/bin/env bash
# Time and peak memory of `zida-cli list` on a large NTFS volume, intact and
# after a FAT32 was made over it (its folder records gone, their index entries
# left), and how many of its files are listed at their own paths.
#
#   ZIDA_CLI=build-rel/src/cli/zida-cli bench/lost_folders.sh
#   ZIDA_CLI="old/zida-cli new/zida-cli" bench/lost_folders.sh   # each on the same volume
#   SIZE_MIB=1024 FOLDERS=2000 FILES_PER_FOLDER=10 bench/lost_folders.sh
#
# Needs root, mkntfs, ntfs-3g (FUSE), mkfs.fat and /usr/bin/time. The volume
# is made in /tmp and removed on exit.
set -euo pipefail

clis="${ZIDA_CLI:?set ZIDA_CLI to one or more Release zida-cli programs}"
size_mib="${SIZE_MIB:-1024}"
folders="${FOLDERS:-2000}"
per_folder="${FILES_PER_FOLDER:-10}"
for tool in mkntfs ntfs-3g mkfs.fat /usr/bin/time python3; do
  command -v "$tool" > /dev/null || { echo "lost_folders.sh: $tool is needed" >&2; exit 1; }
done

work="$(mktemp -d /tmp/zida-lost-folders.XXXXXX)"
cleanup() { mountpoint -q "$work/m" && umount "$work/m"; rm -rf "$work"; }
trap cleanup EXIT
img="$work/ntfs.img"
truncate -s "${size_mib}M" "$img"
mkntfs -F -Q -q -c 4096 "$img"
mkdir "$work/m"
ntfs-3g "$img" "$work/m"
# Folders first (their records are the first the new file system overwrites),
# then scratch files that push the kept files' records past it, then the files.
python3 - "$work/m" "$folders" "$per_folder" > "$work/manifest" <<'EOF'
import os, random, sys
root, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(25)
dirs = []
for i in range(folders):
    d = os.path.join("Cache%d" % (i % 7), "%04x" % i)
    os.makedirs(os.path.join(root, d))
    dirs.append(d)
os.makedirs(os.path.join(root, "pad"))
for i in range(3 * folders):
    open(os.path.join(root, "pad", "p%d" % i), "wb").close()
for d in dirs:
    for j in range(per):
        path = os.path.join(d, "file_%d.bin" % j)
        with open(os.path.join(root, path), "wb") as f:
            f.write(rnd.randbytes(1000 + rnd.randrange(6000)))
        print(path)
for i in range(3 * folders):
    os.remove(os.path.join(root, "pad", "p%d" % i))
os.rmdir(os.path.join(root, "pad"))
EOF
umount "$work/m"
files=$(wc -l < "$work/manifest")

measure() {  # label cli
  /usr/bin/time -v "$2" list "$img" --partitions all > "$work/list" 2> "$work/time" || true
  local wall peak placed
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time")
  peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/time")
  placed=$(python3 - "$work/manifest" "$work/list" <<'EOF'
import sys
want = set(l.strip() for l in open(sys.argv[1]))
seen = set()
for line in open(sys.argv[2], errors="replace"):
    parts = line.rstrip("\n").split(" NTFS/", 1)
    if len(parts) == 2 and parts[1] in want:
        seen.add(parts[1])
print(len(seen))
EOF
)
  printf '%-8s %s: files %s  at their paths %s  wall %s  peak %s MiB\n' "$1" "$2" "$files" "$placed" "$wall" "$peak"
}

for cli in $clis; do measure intact "$cli"; done
mkfs.fat -F 32 "$img" > /dev/null
for cli in $clis; do measure fat32 "$cli"; done
