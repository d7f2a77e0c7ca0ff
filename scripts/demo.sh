#!/usr/bin/env bash
# The main job, end to end: build a Release zida-cli, make a small disk image
# on the spot (an MBR with a FAT32 and an NTFS partition holding real files,
# some of them deleted), wipe its partition table, scan it, recover
# everything into a folder, and count the files that came back byte-exact.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/scripts/deps.sh"
zida_install_deps

BUILD="${ZIDA_BUILD_DIR:-$ROOT/build-release}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIDA_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target zida-cli
CLI="$BUILD/src/cli/zida-cli"

WORK="$(mktemp -d)"
MNT=""
cleanup() {
  if [ -n "$MNT" ] && mountpoint -q "$MNT"; then umount "$MNT" || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

FILES="$WORK/files"       # the originals, as they were written
MANIFEST="$WORK/manifest" # state<TAB>partition<TAB>path<TAB>sha256
mkdir -p "$FILES"
: >"$MANIFEST"

# Random content: no two files alike, none mistaken for another.
make_file() { # name size
  mkdir -p "$(dirname "$FILES/$1")"
  head -c "$2" /dev/urandom >"$FILES/$1"
}
note() { # state partition path
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$(sha256sum <"$FILES/$2/$3" | cut -d' ' -f1)" >>"$MANIFEST"
}

FAT_START=2048
FAT_SECTORS=$((48 * 2048))
NTFS_START=$((FAT_START + FAT_SECTORS))
NTFS_SECTORS=$((40 * 2048))
IMAGE="$WORK/sample.img"
truncate -s $(((NTFS_START + NTFS_SECTORS + 2048) * 512)) "$IMAGE"
printf 'label: dos\nstart=%d, size=%d, type=c\nstart=%d, size=%d, type=7\n' \
  "$FAT_START" "$FAT_SECTORS" "$NTFS_START" "$NTFS_SECTORS" | sfdisk -q "$IMAGE"

# FAT32: folders, long names, live and deleted files.
FAT="$WORK/fat.img"
truncate -s $((FAT_SECTORS * 512)) "$FAT"
mkfs.fat -F 32 -n ZIDADEMO "$FAT" >/dev/null
make_file fat/Photos/Holiday/beach.jpg 300000
make_file fat/Photos/Holiday/sunset.jpg 180000
make_file fat/Documents/report.txt 12000
make_file "fat/Documents/Quarterly summary 2026.txt" 40000
make_file fat/Documents/old-draft.txt 25000
make_file fat/budget.xls 70000
export MTOOLS_SKIP_CHECK=1
mmd -i "$FAT" ::/Photos ::/Photos/Holiday ::/Documents
for f in Photos/Holiday/beach.jpg Photos/Holiday/sunset.jpg Documents/report.txt \
  "Documents/Quarterly summary 2026.txt" Documents/old-draft.txt budget.xls; do
  mcopy -i "$FAT" "$FILES/fat/$f" "::/$f"
done
mdel -i "$FAT" ::/Documents/old-draft.txt ::/budget.xls
for f in Photos/Holiday/beach.jpg Photos/Holiday/sunset.jpg Documents/report.txt \
  "Documents/Quarterly summary 2026.txt"; do note live fat "$f"; done
note deleted fat Documents/old-draft.txt
note deleted fat budget.xls
dd if="$FAT" of="$IMAGE" bs=512 seek="$FAT_START" conv=notrunc status=none

# NTFS: written through ntfs-3g when FUSE works (then some files are
# deleted), else copied in with ntfscp (live files only).
NTFS="$WORK/ntfs.img"
truncate -s $((NTFS_SECTORS * 512)) "$NTFS"
mkntfs -q -F -Q -L ZIDANTFS -p "$NTFS_START" -H 255 -S 63 "$NTFS" >/dev/null
make_file ntfs/Projects/plan.txt 9000
make_file ntfs/Projects/data.bin 500000
make_file ntfs/small.txt 300
make_file ntfs/Music/song.mp3 220000
make_file ntfs/Music/removed-track.mp3 160000
MNT="$WORK/mnt"
mkdir -p "$MNT"
if [ "$(id -u)" = 0 ] && [ -w /dev/fuse ] && ntfs-3g "$NTFS" "$MNT" 2>/dev/null; then
  mkdir -p "$MNT/Projects" "$MNT/Music"
  for f in Projects/plan.txt Projects/data.bin small.txt Music/song.mp3 Music/removed-track.mp3; do
    cp "$FILES/ntfs/$f" "$MNT/$f"
  done
  sync
  rm "$MNT/Music/removed-track.mp3"
  umount "$MNT"
  for f in Projects/plan.txt Projects/data.bin small.txt Music/song.mp3; do note live ntfs "$f"; done
  note deleted ntfs Music/removed-track.mp3
else
  echo "demo: ntfs-3g cannot mount here; NTFS files are copied with ntfscp and none is deleted" >&2
  MNT=""
  for f in Projects/plan.txt Projects/data.bin small.txt Music/song.mp3; do
    ntfscp -q -f "$NTFS" "$FILES/ntfs/$f" "/$(basename "$f")" >/dev/null
  done
  # ntfscp writes into the root only; the manifest says where the files are.
  for f in Projects/plan.txt Projects/data.bin Music/song.mp3; do
    mv "$FILES/ntfs/$f" "$FILES/ntfs/$(basename "$f")"
  done
  for f in plan.txt data.bin small.txt song.mp3; do note live ntfs "$f"; done
fi
dd if="$NTFS" of="$IMAGE" bs=512 seek="$NTFS_START" conv=notrunc status=none

# The accident: the partition table is gone.
dd if=/dev/zero of="$IMAGE" bs=512 count=1 conv=notrunc status=none

"$CLI" --version
echo "== zida-cli scan (partition table wiped)"
"$CLI" --log "$WORK/zida.log" scan "$IMAGE"
OUT="$WORK/recovered"
mkdir -p "$OUT"
echo "== zida-cli recover"
"$CLI" --log "$WORK/zida.log" recover "$IMAGE" --to "$OUT"

# Score: a file counts when its bytes are found in the output; "at its path"
# when it sits at the same path inside its volume's folder (deleted FAT
# 8.3 names lose their first letter to '#', as FAT itself forgets it).
declare -A have
while IFS= read -r -d '' f; do
  have["$(sha256sum <"$f" | cut -d' ' -f1)"]=1
done < <(find "$OUT" -type f -print0)
total=0 exact=0 atpath=0
while IFS=$'\t' read -r state part path hash; do
  total=$((total + 1))
  [ -n "${have[$hash]:-}" ] && exact=$((exact + 1))
  want="$path"
  if [ "$state" = deleted ] && [ "$part" = fat ]; then
    base="$(basename "$path")"
    dir="$(dirname "$path")"
    want="?${base:1}"
    [ "$dir" != . ] && want="$dir/$want"
  fi
  case "$part" in fat) vol='* FAT32' ;; ntfs) vol='* NTFS' ;; esac
  # Names compare without case: FAT keeps short names in capitals.
  while IFS= read -r -d '' candidate; do
    if [ "$(sha256sum <"$candidate" | cut -d' ' -f1)" = "$hash" ]; then
      atpath=$((atpath + 1))
      break
    fi
  done < <(find "$OUT" -type f -ipath "$OUT/$vol/$want" -print0)
  printf '  %-8s %-5s %-40s %s\n' "$state" "$part" "$path" "$([ -n "${have[$hash]:-}" ] && echo byte-exact || echo MISSING)"
done <"$MANIFEST"
echo "$exact of $total files came back byte-exact ($atpath at their original path)."
[ "$exact" -eq "$total" ]
