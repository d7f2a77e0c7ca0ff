#!/usr/bin/env python3
"""Seed corpus for the fuzz targets.

    make_seeds.py OUTDIR [TESTDATA]

Writes OUTDIR/<target>/<name> for every target under fuzz/. The seeds come
from the same places as the tests' volumes: small file systems made on the
spot with mkfs.fat, mtools, mkntfs, mkfs.exfat, sfdisk and sgdisk, and, when
the shared test data is there, its images and format samples. Each seed is
laid out the way its target reads its input (see the comment at the top of
each *_fuzz.cpp). Tools that are missing only mean fewer seeds.
"""

import gzip
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile

SECTOR = 512
MAX_DISK = 1 << 20  # the whole-disk targets refuse inputs over 1 MiB


def run(*args, **kw):
    try:
        return subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw).returncode == 0
    except (OSError, subprocess.CalledProcessError):
        return False


class Corpus:
    def __init__(self, root):
        self.root = root
        self.counts = {}

    def add(self, target, data, hint=""):
        if not data:
            return
        folder = os.path.join(self.root, target)
        os.makedirs(folder, exist_ok=True)
        name = hashlib.sha1(data).hexdigest()[:16] + (("-" + hint) if hint else "")
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(data)
            self.counts[target] = self.counts.get(target, 0) + 1


def read(path, limit=None):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        return f.read() if limit is None else f.read(limit)


def trim(data):
    """Drops trailing zero sectors (the targets read missing sectors as zeros)."""
    end = len(data.rstrip(b"\0"))
    return data[: (end + SECTOR - 1) // SECTOR * SECTOR]


def sparse(sectors):
    """The sparse-sector layout: 4-byte little-endian sector number, then the sector."""
    out = bytearray()
    for number, data in sectors:
        data = data[:SECTOR].ljust(SECTOR, b"\0")
        if data.strip(b"\0"):
            out += struct.pack("<I", number) + data
    return bytes(out)


# --- volumes made on the spot ------------------------------------------------

def make_fat(tmp, fat_bits, megabytes, files):
    image = os.path.join(tmp, "fat%d.img" % fat_bits)
    with open(image, "wb") as f:
        f.truncate(megabytes << 20)
    extra = ["-s", "1"] if fat_bits == 32 else []
    if not run("mkfs.fat", "-F", str(fat_bits), *extra, "-n", "SEED%d" % fat_bits, image):
        return None
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    run("mmd", "-i", image, "::/Docs", "::/Docs/A long folder name", env=env)
    for i, (name, size) in enumerate(files):
        path = os.path.join(tmp, "f%d" % i)
        with open(path, "wb") as f:
            f.write(bytes((j * 7 + i) & 0xFF for j in range(size)))
        run("mcopy", "-i", image, path, "::" + name, env=env)
    run("mdel", "-i", image, "::/Docs/deleted file.bin", env=env)
    return image


def make_ntfs(tmp):
    image = os.path.join(tmp, "ntfs.img")
    with open(image, "wb") as f:
        f.truncate(8 << 20)
    if not run("mkntfs", "-F", "-Q", "-q", "-s", "512", "-c", "4096", "-L", "SEED", image):
        return None
    return image


def make_exfat(tmp):
    image = os.path.join(tmp, "exfat.img")
    with open(image, "wb") as f:
        f.truncate(4 << 20)
    if not (run("mkfs.exfat", "-n", "SEED", image) or run("mkexfatfs", "-n", "SEED", image)):
        return None
    return image


def make_disks(tmp):
    disks = []
    mbr = os.path.join(tmp, "mbr.img")
    with open(mbr, "wb") as f:
        f.truncate(64 << 20)
    table = "label: dos\nstart=2048, size=8192, type=c\nstart=10240, size=40960, type=5\n" \
            "start=12288, size=4096, type=7\nstart=18432, size=4096, type=83\nstart=24576, size=4096, type=b\n"
    if run("sfdisk", "-q", mbr, input=table.encode()):
        disks.append(mbr)
    gpt = os.path.join(tmp, "gpt.img")
    with open(gpt, "wb") as f:
        f.truncate(64 << 20)
    if run("sgdisk", "-n", "1:2048:+8M", "-t", "1:0700", "-n", "2:0:+8M", "-t", "2:8300", "-c", "1:seed", gpt):
        disks.append(gpt)
    return disks


# --- seeds per target --------------------------------------------------------

def fat_seeds(c, image):
    data = read(image, MAX_DISK)
    c.add("fat_tree", trim(data), "fat")
    c.add("fat_boot", data[: 64 * 1024], "fat")


def ntfs_records(data, size=1024):
    for off in range(0, len(data) - size + 1, SECTOR):
        if data[off:off + 4] == b"FILE":
            yield data[off:off + size]


def mapping_pairs(record):
    """The mapping-pairs bytes of every non-resident attribute of a record (no fix-ups needed for a seed)."""
    if len(record) < 0x18:
        return
    off = struct.unpack_from("<H", record, 0x14)[0]
    for _ in range(64):
        if off + 0x48 > len(record):
            return
        kind, length = struct.unpack_from("<II", record, off)
        if kind == 0xFFFFFFFF or length < 0x18 or off + length > len(record):
            return
        if record[off + 8]:
            pairs = struct.unpack_from("<H", record, off + 0x20)[0]
            if pairs < length:
                yield record[off + pairs: off + length]
        off += length


def ntfs_seeds(c, data, hint):
    """An NTFS volume's boot sector and file records."""
    records = list(ntfs_records(data))
    for i, record in enumerate(records[:48]):
        c.add("ntfs_record", bytes([i % 4]) + record, hint)
        for pairs in mapping_pairs(record):
            c.add("mapping_pairs", pairs, hint)
    if data[3:11] == b"NTFS    ":
        boot = data[:SECTOR]
        c.add("ntfs_record", b"\0" + boot, hint + "-boot")
        cluster = struct.unpack_from("<H", boot, 11)[0] * boot[13]
        mft = struct.unpack_from("<Q", boot, 0x30)[0] * cluster
        body = data[:16 * SECTOR] + data[mft: mft + 128 * 1024]
        for chunk in (1, 8, 39):
            c.add("ntfs_scan", bytes([chunk]) + body, hint)
    elif records:
        c.add("ntfs_scan", b"\x10" + b"".join(records[:128]), hint)
    for off in range(0, len(data) - 4096 + 1, SECTOR):
        if data[off:off + 4] in (b"INDX", b"RSTR"):
            c.add("ntfs_record", b"\x03" + data[off:off + 4096], hint + "-" + data[off:off + 4].decode())


def exfat_seeds(c, data, hint):
    if data[3:11] != b"EXFAT   ":
        return
    fat_offset, fat_length, heap, clusters, root = struct.unpack_from("<IIIII", data, 0x50)
    shift = data[0x6D]
    if shift > 8:
        return
    spc = 1 << shift
    # The boot region, the first FAT sectors and the heap's first clusters, at their own sector numbers.
    sectors = [(s, data[s * SECTOR:(s + 1) * SECTOR]) for s in range(24)]
    sectors += [(fat_offset + s, data[(fat_offset + s) * SECTOR:(fat_offset + s + 1) * SECTOR]) for s in range(8)]
    first = heap + (root - 2) * spc
    sectors += [(s, data[s * SECTOR:(s + 1) * SECTOR]) for s in range(heap, min(first + 4 * spc, heap + 64))]
    body = sparse([(n, d) for n, d in sectors if d])
    c.add("exfat_volume", b"\x00" + body, hint)
    c.add("exfat_volume", b"\x01" + body, hint + "-sealed")
    # The tree target's layout: FAT at sector 8, heap at sector 16.
    fat = data[fat_offset * SECTOR:(fat_offset + 8) * SECTOR].ljust(8 * SECTOR, b"\0")
    heap_bytes = data[heap * SECTOR: heap * SECTOR + 256 * 1024]
    head = bytearray(8 * SECTOR)
    head[0] = max(0, min(3, shift))
    head[1] = (root - 2) % 4
    c.add("exfat_tree", trim(bytes(head) + fat + heap_bytes), hint)
    c.add("exfat_tree", trim(data[:MAX_DISK]), hint + "-image")


def disk_seeds(c, data, hint):
    sectors = [(s, data[s * SECTOR:(s + 1) * SECTOR]) for s in range(min(len(data) // SECTOR, 4096))]
    body = sparse(sectors)
    if body:
        c.add("partition_table", body, hint)


def ldm_seeds(c, tar_path, tmp):
    with tarfile.open(tar_path) as tar:
        for member in tar.getmembers():
            if not member.isfile():
                continue
            f = tar.extractfile(member)
            f.seek(member.size - 2048 * SECTOR)
            area = trim(f.read(2048 * SECTOR))
            c.add("ldm", area, os.path.basename(member.name).replace(".img", ""))
            f.seek(0)
            disk_seeds(c, f.read(64 * SECTOR), "ldm")


def raw_seeds(c, formats):
    for dirpath, _, names in os.walk(formats):
        for name in sorted(names):
            path = os.path.join(dirpath, name)
            if name == "INDEX.tsv" or os.path.getsize(path) == 0:
                continue
            c.add("raw_analysers", read(path, MAX_DISK), os.path.splitext(name)[1].lstrip(".")[:8])


def made_raw_seeds(c, tmp):
    """A few files made by real tools, for when the shared samples are absent."""
    for args, name in ((["convert", "-size", "32x24", "gradient:red-blue"], "s.jpg"),
                       (["convert", "-size", "32x24", "plasma:"], "s.png"),
                       (["convert", "-size", "16x16", "xc:green"], "s.gif"),
                       (["convert", "-size", "16x16", "xc:blue"], "s.bmp"),
                       (["convert", "-size", "24x16", "plasma:", "-interlace", "Plane"], "s.jpg"),
                       (["convert", "-size", "16x8", "plasma:", "-define", "tiff:endian=msb"], "s.tif"),
                       (["convert", "-size", "16x8", "plasma:", "-define", "tiff:endian=lsb"], "s.tif")):
        out = os.path.join(tmp, name)
        if run(*args, out):
            c.add("raw_analysers", read(out), name[2:])
    text = os.path.join(tmp, "t.txt")
    with open(text, "w") as f:
        f.write("seed text\n" * 200)
    if run("zip", "-q", "-j", os.path.join(tmp, "s.zip"), text):
        c.add("raw_analysers", read(os.path.join(tmp, "s.zip")), "zip")
    if run("gzip", "-k", "-f", text):
        c.add("raw_analysers", read(text + ".gz"), "gz")
    mp3 = os.path.join(tmp, "s.mp3")
    if run("ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "libmp3lame",
           "-id3v2_version", "3", "-write_id3v1", "1", mp3):
        c.add("raw_analysers", read(mp3), "mp3")
    for body, ext in ((b"<!DOCTYPE html>\n<html><body>seed</body></html>\r\n", "html"),
                      (b"{\\rtf1 {\\b seed \\{x\\}} {\\*\\blip\\bin3 }{}}\n", "rtf")):
        c.add("raw_analysers", body, ext)


def search_seeds(c):
    cases = [(0, "*.jpg", "holiday.jpg"), (1, "Report?.DOC", "report1.doc"), (0, "a*b*c*", "aXbYc"),
             (2, "jpg;png;gif", "photo.png"), (2, "*.*", "x"), (0, "[abc]*", "b.txt"), (0, "\u00e9t\u00e9*", "\u00c9T\u00c9.txt")]
    for control, pattern, name in cases:
        p = pattern.encode("utf-16-le")
        n = name.encode("utf-16-le")
        # The target splits the rest in two halves: pad the shorter one with spaces.
        width = max(len(p), len(n))
        p = p + " ".encode("utf-16-le") * ((width - len(p)) // 2)
        n = n + " ".encode("utf-16-le") * ((width - len(n)) // 2)
        c.add("search_pattern", bytes([control]) + p + n)


def names_seeds(c):
    """Names as the names target reads them: ASCII bytes, 0x80-0xBF special units (C1, bidi, surrogates),
    0xC0-0xFE and two bytes a raw unit, 0xFF between the two names."""
    for a, b in ((b"a.txt", b"b.txt"), (b"%1B\x1b[2J", b"%"), (b"..", b"."), (b"my%20file\x80\x8d", b"50% off"),
                 (b"line\nforged", b"x/y\x92\x93"), (b"", b"\xc0\x00\xd8z")):
        c.add("names", a + b"\xff" + b)


def image_seeds(c, tmp, raw):
    """The image file formats made from one small disk by their own tools, whole, cut short and with bytes flipped."""
    seeds = []
    sep = b"\nZIDA-NEXT-FILE\n"
    base = os.path.join(tmp, "f")
    if run("ewfacquire", "-u", "-q", "-c", "none", "-t", base, raw):
        seeds.append(("e01", read(base + ".E01")))
    if run("ewfacquire", "-u", "-q", "-c", "fast", "-t", base + "z", raw):
        seeds.append(("e01z", read(base + "z.E01")))
    for fmt, opts, name in (("vpc", "", "f.vhd"), ("vpc", "subformat=fixed,force_size=on", "fixed.vhd"),
                            ("vhdx", "", "f.vhdx"), ("vmdk", "subformat=monolithicSparse", "m.vmdk"),
                            ("vmdk", "subformat=twoGbMaxExtentSparse", "f.vmdk"), ("qcow2", "", "f.qcow2"),
                            ("qcow2", "compression_type=zlib", "z.qcow2")):
        out = os.path.join(tmp, name)
        args = ["qemu-img", "convert", "-f", "raw", "-O", fmt] + (["-o", opts] if opts else []) + [raw, out]
        if fmt == "qcow2" and name.startswith("z"):
            args.insert(2, "-c")
        if not run(*args):
            continue
        data = read(out, 2 << 20)
        if name == "f.vmdk":  # the descriptor, then its extent
            data = data + sep + read(os.path.join(tmp, "f-s001.vmdk"), 2 << 20)
        seeds.append((name.replace(".", "")[:8], data))
    for hint, data in seeds:
        c.add("image_open", data, hint)
        c.add("image_open", data[:len(data) // 2], hint + "-cut")
        flipped = bytearray(data)
        for i in range(7, len(flipped), max(1, len(flipped) // 13)):
            flipped[i] ^= 0x5A
        c.add("image_open", bytes(flipped), hint + "-flip")


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: make_seeds.py OUTDIR [TESTDATA]")
    out = sys.argv[1]
    testdata = sys.argv[2] if len(sys.argv) > 2 else None
    c = Corpus(out)
    tmp = tempfile.mkdtemp(prefix="zida-seeds-")
    try:
        files = [("/readme.txt", 300), ("/Docs/report 2024.txt", 5000), ("/Docs/deleted file.bin", 9000),
                 ("/Docs/A long folder name/picture.jpg", 20000), ("/CAPS.TXT", 1)]
        for bits, mb in ((12, 1), (16, 8), (32, 34)):
            image = make_fat(tmp, bits, mb, files)
            if image:
                fat_seeds(c, image)
                disk_seeds(c, read(image, 64 * SECTOR), "fat%d" % bits)
        image = make_ntfs(tmp)
        if image:
            ntfs_seeds(c, read(image), "mkntfs")
        image = make_exfat(tmp)
        if image:
            exfat_seeds(c, read(image), "mkexfat")
        for disk in make_disks(tmp):
            disk_seeds(c, read(disk, 64 * SECTOR), os.path.basename(disk)[:-4])
        made_raw_seeds(c, tmp)
        small = make_fat(tmp, 12, 1, files)
        if small:
            image_seeds(c, tmp, small)
        search_seeds(c)
        names_seeds(c)

        if testdata and os.path.isdir(testdata):
            fat = os.path.join(testdata, "fat")
            for name in ("fat12.img", "fat16.img", "fat12.raw.gz", "fat16.raw.gz", "fat12_bs.bin"):
                if os.path.exists(os.path.join(fat, name)):
                    fat_seeds(c, os.path.join(fat, name))
            ntfs = os.path.join(testdata, "ntfs")
            for name in sorted(os.listdir(ntfs)):
                if name.endswith((".mft", ".boot", ".mftmirr", ".bin", ".raw.gz")):
                    data = read(os.path.join(ntfs, name), 4 << 20 if name.endswith(".gz") else None)
                    ntfs_seeds(c, data, name.split(".")[0])
                    if name.endswith(".boot"):
                        c.add("ntfs_record", b"\0" + data, name.split(".")[0])
            exfat = os.path.join(testdata, "exfat")
            for name in ("test.exfat", "exfat_lin_part.raw.gz"):
                path = os.path.join(exfat, name)
                if os.path.exists(path):
                    data = read(path, 8 << 20)
                    exfat_seeds(c, data, name.split(".")[0])
                    disk_seeds(c, data[:64 * SECTOR], name.split(".")[0])
            for name in ("exfat_dir.bin", "exfat_br.bin"):
                if os.path.exists(os.path.join(exfat, name)):
                    c.add("exfat_tree", read(os.path.join(exfat, name)), name[:-4])
            parts = os.path.join(testdata, "partitions")
            for name in sorted(os.listdir(parts)):
                if name.endswith((".bin", ".bin.gz", ".raw", ".raw.gz")):
                    disk_seeds(c, read(os.path.join(parts, name), 64 * SECTOR), name.split(".")[0])
            lznt1 = os.path.join(testdata, "lznt1", "lznt1.compressed")
            if os.path.exists(lznt1):
                data = read(lznt1)
                c.add("lznt1", data, "vector")
                c.add("lznt1", data[:4096], "vector-half")
            tar_path = os.path.join(testdata, "ldm", "ldm-2003r2.tar.xz")
            if os.path.exists(tar_path):
                ldm_seeds(c, tar_path, tmp)
            if os.path.isdir(os.path.join(testdata, "formats")):
                raw_seeds(c, os.path.join(testdata, "formats"))
        # A hand-made LZNT1 unit (one literal chunk, one compressed) keeps that target seeded without test data.
        c.add("lznt1", struct.pack("<H", 0x3000 | 13) + b"0123456789abcdef" + struct.pack("<H", 0xB000 | 5) + b"\0abc\x0f\x00", "made")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for target in sorted(c.counts):
        print("%-18s %4d seeds" % (target, c.counts[target]))


if __name__ == "__main__":
    main()
