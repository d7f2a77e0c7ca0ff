#!/usr/bin/env python3
"""Recovery compared with the open-source tools on the same scenario images.

Builds each scenario image with the real tools (mkfs.fat, mtools, mkntfs,
ntfs-3g, sfdisk, sgdisk, convert, zip, gzip, ffmpeg, pandoc) from a fixed seed, writes a manifest of
every file it put there (path, size, sha256, live or deleted), runs
`zida-cli recover` and, where installed, PhotoRec, tsk_recover and foremost,
scores every output with one function and prints one table (also written to
bench/RESULTS.md).

    bench/compare/compare.py                       # all scenarios, all tools
    bench/compare/compare.py --only ntfs_mixed     # one scenario
    bench/compare/compare.py --keep --work /tmp/c  # keep images and outputs
    ZIDA_CLI=path/to/zida-cli bench/compare/compare.py

Needs root (ntfs-3g through FUSE) and /usr/bin/time. Not run by CI.
"""

import argparse
import datetime
import hashlib
import os
import platform
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SECTOR = 512
MIB = 1024 * 1024


def run(argv, **kw):
    """Runs a tool quietly; its error output is shown when it fails."""
    kw.setdefault("stdout", subprocess.DEVNULL)
    res = subprocess.run(argv, stderr=subprocess.PIPE, **kw)
    if res.returncode != 0:
        sys.stderr.write(res.stderr.decode(errors="replace"))
        raise RuntimeError("%s failed with exit status %d" % (argv[0], res.returncode))
    return res


def have(tool):
    return shutil.which(tool) is not None


# ---------------------------------------------------------------- contents

WORDS = ("recovery sector cluster folder deleted partition volume table record index boot "
         "journal backup image report summary invoice holiday budget quarterly meeting draft "
         "letter notes minutes project schedule release archive photo music video").split()


class Contents:
    """Files of real formats, every one different, from one seeded generator."""

    def __init__(self, rng, scratch):
        self.rng = rng
        self.scratch = scratch
        self.count = 0

    def _tmp(self, ext):
        self.count += 1
        return os.path.join(self.scratch, "gen%04d.%s" % (self.count, ext))

    def text(self, size):
        lines, total = [], 0
        while total < size:
            line = " ".join(self.rng.choice(WORDS) for _ in range(self.rng.randint(4, 14)))
            line = line.capitalize() + ".\n"
            lines.append(line)
            total += len(line)
        return "".join(lines).encode()[:size]

    def binary(self, size):
        return self.rng.randbytes(size)

    def _picture(self, ext, width, height, extra):
        out = self._tmp(ext)
        run(["convert", "-seed", str(self.rng.randint(1, 1 << 30)), "-size", "%dx%d" % (width, height),
             "plasma:fractal"] + extra + [out])
        with open(out, "rb") as f:
            data = f.read()
        os.unlink(out)
        return data

    def jpeg(self, width, height, noisy=False):
        extra = ["-attenuate", "0.5", "+noise", "Gaussian"] if noisy else []
        return self._picture("jpg", width, height, extra + ["-strip", "-quality", "92"])

    def png(self, width, height):
        return self._picture("png", width, height, ["-strip"])

    def pdf(self, pages):
        # A small but well-formed PDF: catalogue, pages, one text stream per page, xref, trailer.
        objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
        kids = []
        for _ in range(pages):
            lines = [b"BT /F1 10 Tf 40 800 Td 12 TL"]
            for _ in range(60):
                lines.append(b"(" + self.text(90).replace(b"\n", b" ").replace(b"(", b"").replace(b")", b"") + b") '")
            lines.append(b"ET")
            stream = b"\n".join(lines)
            objects.append(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
            content = len(objects)
            objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                           b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % content)
            kids.append(len(objects))
        objects[1] = b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, b" ".join(b"%d 0 R" % k for k in kids))
        out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for number, body in enumerate(objects, 1):
            offsets.append(len(out))
            out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
        for offset in offsets:
            out += b"%010d 00000 n \n" % offset
        out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
        return bytes(out)

    def zip(self, members):
        # members: (name, bytes); made by the zip tool with fixed times so the archive repeats.
        folder = self._tmp("d")
        os.makedirs(folder)
        names = []
        for name, data in members:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
            os.utime(os.path.join(folder, name), (1767225600, 1767225600))
            names.append(name)
        out = folder + ".zip"
        run(["zip", "-X", "-q", out] + names, cwd=folder)
        with open(out, "rb") as f:
            data = f.read()
        shutil.rmtree(folder)
        os.unlink(out)
        return data

    def progressive_jpeg(self, width, height):
        return self._picture("jpg", width, height, ["-strip", "-interlace", "Plane", "-quality", "88"])

    def gif(self, width, height):
        return self._picture("gif", width, height, ["-strip", "-colors", "64"])

    def tiff(self, width, height, endian):
        return self._picture("tif", width, height, ["-strip", "-compress", "lzw", "-define", "tiff:endian=" + endian])

    def gzip(self, size):
        out = self._tmp("txt")
        with open(out, "wb") as f:
            f.write(self.text(size))
        run(["gzip", "-n", "-9", out])
        with open(out + ".gz", "rb") as f:
            data = f.read()
        os.unlink(out + ".gz")
        return data

    def mp3(self, seconds, id3v1):
        # lame (or ffmpeg's libmp3lame) with an ID3v2 tag; the ID3v1 tag is optional.
        out = self._tmp("mp3")
        tone = "sine=frequency=%d:duration=%d" % (self.rng.randint(200, 900), seconds)
        run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", tone, "-c:a", "libmp3lame", "-b:a", "128k",
             "-id3v2_version", "3", "-write_id3v1", "1" if id3v1 else "0", "-metadata", "title=track %d" % self.count, out])
        with open(out, "rb") as f:
            data = f.read()
        os.unlink(out)
        return data

    def document(self, fmt, paragraphs):
        """HTML, RTF or DOCX written by pandoc from generated text."""
        md = self._tmp("md")
        with open(md, "w") as f:
            f.write("# %s\n\n" % self.text(30).decode().strip())
            for _ in range(paragraphs):
                f.write(self.text(self.rng.randint(200, 900)).decode().replace("\n", " ") + "\n\n")
        out = md[:-2] + fmt
        run(["pandoc", "-s", "--metadata", "title=notes", md, "-o", out])
        with open(out, "rb") as f:
            data = f.read()
        os.unlink(md)
        os.unlink(out)
        return data

    def mixed(self, small=False):
        """One of each kind, sizes from a few hundred bytes to over a megabyte."""
        c = self
        files = {
            "photo.jpg": c.jpeg(640, 480),
            "scan.png": c.png(320, 240),
            "paper.pdf": c.pdf(3),
            "bundle.zip": c.zip([("a.txt", c.text(30000)), ("b.bin", c.binary(20000))]),
            "readme.txt": c.text(2500),
            "blob.bin": c.binary(150000),
        }
        if not small:
            files["large.jpg"] = c.jpeg(1600, 1200, noisy=True)
            files["large.bin"] = c.binary(1200000)
        return files


# ---------------------------------------------------------------- scenarios


class Scenario:
    def __init__(self, name, work, seed):
        rng = random.Random("%d/%s" % (seed, name))  # the same contents whichever scenarios run
        self.name = name
        self.work = os.path.join(work, name)
        os.makedirs(self.work, exist_ok=True)
        self.image = os.path.join(self.work, "disk.img")
        self.manifest = []  # (path, size, sha256, state)
        self.c = Contents(rng, self.work)

    def note(self, path, data, state):
        self.manifest.append((path, len(data), hashlib.sha256(data).hexdigest(), state))

    def mark_deleted(self, path):
        self.manifest = [(p, s, h, "deleted" if p == path else st) for p, s, h, st in self.manifest]

    def mark_deleted_under(self, folder):
        for path, _, _, _ in list(self.manifest):
            if path.startswith(folder + "/"):
                self.mark_deleted(path)

    def write_manifest(self):
        with open(os.path.join(self.work, "manifest.tsv"), "w") as f:
            f.write("path\tsize\tsha256\tstate\n")
            for row in self.manifest:
                f.write("%s\t%d\t%s\t%s\n" % row)


class FatVolume:
    """A FAT volume file filled through mtools."""

    def __init__(self, scenario, path, bits, mib, label, prefix=""):
        self.s = scenario
        self.path = path
        self.prefix = prefix  # manifest path prefix for files of this volume
        self.args = ["mkfs.fat", "-F", str(bits), "-n", label, "-i", "1234ABCD", path]
        self.bits = bits
        self.scratch = 0
        with open(path, "wb") as f:
            f.truncate(mib * MIB)
        run(self.args)
        self.env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")

    def mt(self, *argv):
        run(list(argv[:1]) + ["-i", self.path] + list(argv[1:]), env=self.env)

    def mkdir(self, folder):
        self.mt("mmd", "::/" + folder)

    def put(self, target, data, note=True):
        tmp = os.path.join(self.s.work, "put.tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        self.mt("mcopy", "-o", tmp, "::/" + target)
        os.unlink(tmp)
        if note:
            self.s.note(self.prefix + target, data, "live")

    def delete(self, target):
        self.mt("mdel", "::/" + target)
        self.s.mark_deleted(self.prefix + target)

    def deltree(self, folder):
        self.mt("mdeltree", "::/" + folder)
        self.s.mark_deleted_under(self.prefix + folder)

    def forget_next_free(self):
        # mtools allocates after the FSInfo "next free" hint; without it, it
        # takes the first free clusters, so a file written now fills earlier gaps.
        if self.bits == 32:
            with open(self.path, "r+b") as f:
                f.seek(SECTOR + 492)
                f.write(b"\xff\xff\xff\xff")

    def fragmented(self, target, data, gaps=3):
        """Writes `data` so that it lands in pieces: scratch files first, every
        other one deleted, then the file fills the holes (the scratch files'
        clusters are overwritten, and they are not in the manifest)."""
        piece = max(len(data) // (gaps + 1), 4096)
        scratch = []
        for _ in range(gaps * 2):
            self.scratch += 1
            scratch.append("frag%d.tmp" % self.scratch)
            self.put(scratch[-1], self.s.c.binary(piece), note=False)
        for name in scratch[::2]:
            self.mt("mdel", "::/" + name)
        self.forget_next_free()
        self.put(target, data)
        chain = subprocess.run(["mshowfat", "-i", self.path, "::/" + target], env=self.env, capture_output=True,
                               text=True).stdout
        if chain.count("<") < 2:
            print("   note: %s did not fragment: %s" % (target, chain.strip()))


class NtfsVolume:
    """An NTFS volume file made by mkntfs and filled through an ntfs-3g mount."""

    def __init__(self, scenario, path, mib, label, start_sector, prefix=""):
        self.s = scenario
        self.path = path
        self.prefix = prefix
        with open(path, "wb") as f:
            f.truncate(mib * MIB)
        run(["mkntfs", "-q", "-F", "-Q", "-L", label, "-p", str(start_sector), "-H", "255", "-S", "63", path])
        self.scratch = 0
        self.mnt = path + ".mnt"
        os.makedirs(self.mnt, exist_ok=True)
        run(["ntfs-3g", "-o", "compression", path, self.mnt])

    def full(self, rel):
        return os.path.join(self.mnt, rel)

    def mkdir(self, folder):
        os.makedirs(self.full(folder), exist_ok=True)

    def put(self, target, data, note=True):
        with open(self.full(target), "wb") as f:
            f.write(data)
        if note:
            self.s.note(self.prefix + target, data, "live")

    def compress_folder(self, folder):
        # FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_COMPRESSED: files made in it are compressed.
        os.setxattr(self.full(folder), "system.ntfs_attrib", struct.pack("<I", 0x10 | 0x800))

    def backwards(self, target, data, piece=16384):
        """Writes the last piece first, so the clusters are out of file order."""
        fd = os.open(self.full(target), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            offsets = list(range(0, len(data), piece))
            for off in reversed(offsets):
                os.pwrite(fd, data[off:off + piece], off)
        finally:
            os.close(fd)
        self.s.note(self.prefix + target, data, "live")

    def alternating(self, first, data1, second, data2, piece=32768):
        """Appends to two files in turn, flushing each piece, so their clusters interleave."""
        fds = [os.open(self.full(t), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644) for t in (first, second)]
        try:
            for off in range(0, max(len(data1), len(data2)), piece):
                for fd, data in zip(fds, (data1, data2)):
                    if off < len(data):
                        os.write(fd, data[off:off + piece])
                        os.fsync(fd)
        finally:
            for fd in fds:
                os.close(fd)
        self.s.note(self.prefix + first, data1, "live")
        self.s.note(self.prefix + second, data2, "live")

    def delete(self, target):
        os.unlink(self.full(target))
        self.s.mark_deleted(self.prefix + target)

    def deltree(self, folder):
        shutil.rmtree(self.full(folder))
        self.s.mark_deleted_under(self.prefix + folder)

    def close(self):
        os.sync()
        run(["umount", self.mnt])
        os.rmdir(self.mnt)


def place(image, volume, start_sector):
    with open(volume, "rb") as src, open(image, "r+b") as dst:
        dst.seek(start_sector * SECTOR)
        shutil.copyfileobj(src, dst, 4 * MIB)
    os.unlink(volume)


def blank_disk(path, mib):
    with open(path, "wb") as f:
        f.truncate(mib * MIB)


def sfdisk(image, script):
    run(["sfdisk", "-q", image], input=script.encode())


def fill_fat_with_deletions(vol, c, top):
    """Folders, long and short names, a fragmented file, deleted files and a deleted folder."""
    vol.mkdir(top)
    vol.mkdir(top + "/Photos")
    vol.mkdir(top + "/Documents")
    vol.mkdir(top + "/Old stuff")
    for name, data in c.mixed().items():
        folder = "Photos" if name.endswith((".jpg", ".png")) else "Documents"
        vol.put("%s/%s/%s" % (top, folder, name), data)
    vol.put(top + "/Documents/Quarterly report 2026.txt", c.text(48000))
    vol.put(top + "/NOTES.TXT", c.text(700))
    vol.put(top + "/Old stuff/letter to bank.pdf", c.pdf(2))
    vol.put(top + "/Old stuff/old photo.jpg", c.jpeg(800, 600))
    vol.put(top + "/Old stuff/cfg.bin", c.binary(3000))
    vol.fragmented(top + "/Documents/fragmented.pdf", c.pdf(12))
    vol.fragmented(top + "/Photos/fragmented big.jpg", c.jpeg(1200, 900, noisy=True))
    # The accident: files removed; nothing written after, so their clusters survive.
    vol.delete(top + "/Photos/scan.png")
    vol.delete(top + "/Documents/paper.pdf")
    vol.delete(top + "/Documents/Quarterly report 2026.txt")
    vol.delete(top + "/Photos/fragmented big.jpg")
    vol.deltree(top + "/Old stuff")


def fill_ntfs(vol, c, top):
    """Folders, resident, compressed and fragmented files, deleted ones."""
    vol.mkdir(top + "/Photos")
    vol.mkdir(top + "/Documents/Letters")
    vol.mkdir(top + "/Packed")
    vol.compress_folder(top + "/Packed")
    for name, data in c.mixed().items():
        folder = "Photos" if name.endswith((".jpg", ".png")) else "Documents"
        vol.put("%s/%s/%s" % (top, folder, name), data)
    # Resident: small enough to live inside the file record.
    vol.put(top + "/Documents/tiny note.txt", c.text(300))
    vol.put(top + "/Documents/Letters/config.ini", c.text(120))
    vol.put(top + "/Documents/Letters/mail to Ana.txt", c.text(9000))
    vol.put(top + "/empty.txt", b"")
    # Compressed (text compresses, random data does not).
    vol.put(top + "/Packed/server.log", c.text(400000))
    vol.put(top + "/Packed/records.csv", c.text(90000))
    vol.put(top + "/Packed/noise.bin", c.binary(140000))
    vol.put(top + "/Packed/little.txt", c.text(500))
    # Fragmented.
    vol.backwards(top + "/Documents/backwards.bin", c.binary(600000))
    vol.alternating(top + "/Photos/interleaved.jpg", c.jpeg(1200, 900, noisy=True),
                    top + "/Documents/interleaved.pdf", c.pdf(10))
    # The accident.
    vol.delete(top + "/Photos/scan.png")
    vol.delete(top + "/Documents/tiny note.txt")
    vol.delete(top + "/Packed/records.csv")
    vol.delete(top + "/Documents/backwards.bin")
    vol.deltree(top + "/Documents/Letters")


def scenario_fat32_deleted(s):
    vol = FatVolume(s, os.path.join(s.work, "vol"), 32, 64, "CAMERA")
    fill_fat_with_deletions(vol, s.c, "Data")
    blank_disk(s.image, 66)
    sfdisk(s.image, "label: dos\nstart=2048, size=%d, type=c\n" % (64 * 2048))
    place(s.image, vol.path, 2048)


def scenario_fat16_quickformat(s):
    vol = FatVolume(s, os.path.join(s.work, "vol"), 16, 48, "OFFICE")
    vol.mkdir("Work")
    vol.mkdir("Work/Invoices")
    for name, data in s.c.mixed().items():
        vol.put(("Work/" if name.endswith((".pdf", ".txt", ".zip")) else "") + name, data)
    vol.put("Work/Invoices/invoice-0042.pdf", s.c.pdf(2))
    vol.put("Work/Invoices/invoice-0043.pdf", s.c.pdf(1))
    vol.put("Work/plan.txt", s.c.text(20000))
    vol.put("ROOT.TXT", s.c.text(1500))
    vol.fragmented("Work/fragmented.jpg", s.c.jpeg(900, 700, noisy=True))
    # The accident: a quick format (mkfs.fat over the volume); every file is gone from the tables.
    run(vol.args)
    s.manifest = [(p, sz, h, "deleted") for p, sz, h, _ in s.manifest]
    blank_disk(s.image, 50)
    sfdisk(s.image, "label: dos\nstart=2048, size=%d, type=6\n" % (48 * 2048))
    place(s.image, vol.path, 2048)


def scenario_ntfs_mixed(s):
    start = 2048
    vol = NtfsVolume(s, os.path.join(s.work, "vol"), 96, "ARCHIVE", start)
    try:
        fill_ntfs(vol, s.c, "Users")
    finally:
        vol.close()
    blank_disk(s.image, 98)
    sfdisk(s.image, "label: dos\nstart=%d, size=%d, type=7\n" % (start, 96 * 2048))
    place(s.image, vol.path, start)


def scenario_ntfs_lost_entry(s, source):
    # The NTFS disk above, its one partition entry zeroed (signature kept).
    shutil.copyfile(source.image, s.image)
    with open(s.image, "r+b") as f:
        f.seek(446)
        f.write(bytes(16))
    s.manifest = list(source.manifest)


def scenario_gpt_no_primary(s):
    blank_disk(s.image, 100)
    run(["sgdisk", "-n", "1:2048:+40M", "-t", "1:0700", "-c", "1:data",
         "-n", "2:0:+52M", "-t", "2:0700", "-c", "2:ntfs", s.image])
    out = subprocess.run(["sgdisk", "-i", "2", s.image], check=True, capture_output=True, text=True).stdout
    second = int([l for l in out.splitlines() if l.startswith("First sector")][0].split()[2])
    fat = FatVolume(s, os.path.join(s.work, "fat"), 32, 40, "GPTFAT", prefix="")
    fat.mkdir("Camera")
    for name, data in s.c.mixed(small=True).items():
        fat.put("Camera/" + name, data)
    fat.put("Camera/holiday.jpg", s.c.jpeg(1024, 768))
    fat.delete("Camera/readme.txt")
    fat.delete("Camera/holiday.jpg")
    ntfs = NtfsVolume(s, os.path.join(s.work, "ntfs"), 52, "GPTNTFS", second)
    try:
        ntfs.mkdir("Projects/Site")
        for name, data in s.c.mixed().items():
            ntfs.put("Projects/" + name, data)
        ntfs.put("Projects/Site/index.html", s.c.text(4000))
        ntfs.put("Projects/Site/small.css", s.c.text(200))
        ntfs.backwards("Projects/Site/assets.bin", s.c.binary(300000))
        ntfs.delete("Projects/paper.pdf")
        ntfs.delete("Projects/Site/small.css")
    finally:
        ntfs.close()
    place(s.image, fat.path, 2048)
    place(s.image, ntfs.path, second)
    # The accident: the primary GPT header (LBA 1) is gone; the backup at the end survives.
    with open(s.image, "r+b") as f:
        f.seek(SECTOR)
        f.write(bytes(SECTOR))


def scenario_mbr_extended(s):
    blank_disk(s.image, 120)
    # p1 FAT16, p2 extended holding logical FAT32 and NTFS.
    p1, l5, l6 = 2048, 2048 + 24 * 2048 + 2048, 0
    l6 = l5 + 40 * 2048 + 2048
    sfdisk(s.image, "label: dos\n"
           "start=2048, size=%d, type=6\n"
           "start=%d, size=%d, type=5\n"
           "start=%d, size=%d, type=c\n"
           "start=%d, size=%d, type=7\n" % (24 * 2048, l5 - 2048, 120 * 2048 - l5 + 2048 - 4096,
                                            l5, 40 * 2048, l6, 40 * 2048))
    a = FatVolume(s, os.path.join(s.work, "a"), 16, 24, "FIRST")
    a.mkdir("Music")
    a.put("Music/playlist.txt", s.c.text(1800))
    a.put("Music/cover.jpg", s.c.jpeg(500, 500))
    a.put("Music/track01.bin", s.c.binary(700000))
    a.delete("Music/playlist.txt")
    b = FatVolume(s, os.path.join(s.work, "b"), 32, 40, "SECOND")
    b.mkdir("Share")
    for name, data in s.c.mixed(small=True).items():
        b.put("Share/" + name, data)
    b.delete("Share/photo.jpg")
    n = NtfsVolume(s, os.path.join(s.work, "n"), 40, "THIRD", l6)
    try:
        n.mkdir("Backup/2026")
        n.put("Backup/2026/db.bin", s.c.binary(1500000))
        n.put("Backup/2026/notes.txt", s.c.text(600))
        n.put("Backup/2026/diagram.png", s.c.png(500, 400))
        n.put("Backup/old.zip", s.c.zip([("x.txt", s.c.text(50000))]))
        n.delete("Backup/old.zip")
    finally:
        n.close()
    place(s.image, a.path, p1)
    place(s.image, b.path, l5)
    place(s.image, n.path, l6)


def scenario_carving_only(s):
    vol = FatVolume(s, os.path.join(s.work, "vol"), 32, 48, "WIPED")
    for name, data in s.c.mixed().items():
        vol.put(name, data)
    vol.put("second.jpg", s.c.jpeg(1024, 768))
    vol.put("third.png", s.c.png(600, 400))
    vol.put("manual.pdf", s.c.pdf(8))
    vol.put("archive.zip", s.c.zip([("m.txt", s.c.text(80000)), ("n.bin", s.c.binary(60000))]))
    vol.put("story.txt", s.c.text(60000))
    vol.fragmented("fragmented.jpg", s.c.jpeg(1000, 800, noisy=True))
    # Every piece of metadata goes: boot sectors, FSInfo, both FATs and the
    # root folder (cluster 2, the first of the data area). Only the contents stay.
    wipe_fat32_metadata(vol.path)
    s.manifest = [(p, sz, h, "deleted") for p, sz, h, _ in s.manifest]
    os.replace(vol.path, s.image)  # a bare volume, no partition table


def wipe_fat32_metadata(path, clusters=()):
    """Zeroes a FAT32 volume's boot sectors, FSInfo, both FATs, the root folder
    (cluster 2, the first of the data area) and the given clusters."""
    with open(path, "r+b") as f:
        boot = f.read(SECTOR)
        per_sector = struct.unpack_from("<H", boot, 11)[0]
        per_cluster = boot[13]
        reserved = struct.unpack_from("<H", boot, 14)[0]
        fats = boot[16]
        fat_sectors = struct.unpack_from("<I", boot, 36)[0]
        root = struct.unpack_from("<I", boot, 44)[0]
        data_start = reserved + fats * fat_sectors
        if root != 2:
            raise RuntimeError("root folder is not in cluster 2")
        f.seek(0)
        f.write(bytes((data_start + per_cluster) * per_sector))
        for cluster in clusters:
            f.seek((data_start + (cluster - 2) * per_cluster) * per_sector)
            f.write(bytes(per_cluster * per_sector))


def scenario_wiped_card(s):
    """A camera card of common file types in folders; boot sector, FATs and every folder are wiped."""
    vol = FatVolume(s, os.path.join(s.work, "vol"), 32, 96, "CARD")
    c = s.c
    folders = ["DCIM", "DCIM/100CAM", "docs", "music", "web", "archive"]
    for folder in folders:
        vol.mkdir(folder)
    files = []
    for i in range(13):
        files.append(("DCIM/100CAM/IMG_%04d.JPG" % i, c.jpeg(c.rng.choice([640, 800, 1024]), 480, noisy=i % 3 == 0)))
    files.append(("DCIM/100CAM/PROG_01.JPG", c.progressive_jpeg(800, 600)))
    files.append(("DCIM/100CAM/PROG_02.JPG", c.progressive_jpeg(640, 480)))
    for i in range(5):
        files.append(("docs/shot%d.png" % i, c.png(c.rng.randint(200, 500), c.rng.randint(150, 400))))
    for i in range(3):
        files.append(("web/anim%d.gif" % i, c.gif(c.rng.randint(100, 300), c.rng.randint(80, 200))))
    files.append(("docs/scan_le.tif", c.tiff(300, 200, "lsb")))
    files.append(("docs/scan_le2.tif", c.tiff(200, 150, "lsb")))
    files.append(("docs/scan_be.tif", c.tiff(300, 200, "msb")))
    files.append(("docs/scan_be2.tif", c.tiff(250, 100, "msb")))
    for i in range(4):
        files.append(("docs/report%d.pdf" % i, c.pdf(c.rng.randint(1, 6))))
    for i in range(3):
        files.append(("archive/bundle%d.zip" % i, c.zip([("a.txt", c.text(20000 + 5000 * i)), ("b.bin", c.binary(8000))])))
    for i in range(4):
        files.append(("archive/log%d.txt.gz" % i, c.gzip(c.rng.randint(20000, 200000))))
    for i in range(3):
        files.append(("music/track%d.mp3" % i, c.mp3(c.rng.randint(3, 8), id3v1=i != 1)))
    for i in range(4):
        files.append(("web/page%d.html" % i, c.document("html", c.rng.randint(3, 30))))
    for i in range(3):
        files.append(("docs/letter%d.rtf" % i, c.document("rtf", c.rng.randint(3, 20))))
    for i in range(2):
        files.append(("docs/memo%d.docx" % i, c.document("docx", c.rng.randint(3, 20))))
    for name, data in files:
        vol.put(name, data)
    vol.fragmented("DCIM/100CAM/FRAG_01.JPG", c.jpeg(1000, 800, noisy=True))
    vol.fragmented("docs/fragmented.pdf", c.pdf(6))
    # The clusters of every folder, read before the FATs go.
    folder_clusters = []
    for folder in folders:
        chain = subprocess.run(["mshowfat", "-i", vol.path, "::/" + folder], env=vol.env, capture_output=True,
                               text=True).stdout
        for first, last in re.findall(r"<(\d+)(?:-(\d+))?>", chain):
            folder_clusters += range(int(first), int(last or first) + 1)
    wipe_fat32_metadata(vol.path, folder_clusters)
    s.manifest = [(p, sz, h, "deleted") for p, sz, h, _ in s.manifest]
    os.replace(vol.path, s.image)


SCENARIOS = ["fat32_deleted", "fat16_quickformat", "ntfs_mixed", "ntfs_lost_entry", "gpt_no_primary",
             "mbr_extended", "carving_only", "wiped_card"]


# ---------------------------------------------------------------- tools


def timed(argv, log, cwd=None):
    """Runs argv under /usr/bin/time -v; (exit status, wall seconds, peak MiB)."""
    tfile = log + ".time"
    with open(log, "ab") as out:
        rc = subprocess.run(["/usr/bin/time", "-v", "-o", tfile] + argv, stdout=out, stderr=out,
                            stdin=subprocess.DEVNULL, cwd=cwd).returncode
    wall, peak = 0.0, 0.0
    with open(tfile) as f:
        for line in f:
            line = line.strip()
            if line.startswith("Elapsed (wall clock) time"):
                parts = line.rsplit(" ", 1)[1].split(":")
                wall = sum(float(p) * 60 ** i for i, p in enumerate(reversed(parts)))
            elif line.startswith("Maximum resident set size"):
                peak = int(line.rsplit(" ", 1)[1]) / 1024.0
    return rc, wall, peak


def tool_zida(cli, image, out, log):
    rc, wall, peak = timed([cli, "--log", log + ".zida", "recover", image, "--to", out], log)
    return out, wall, peak, ("exit %d" % rc if rc not in (0,) else "")


def tool_photorec(image, out, log):
    # PhotoRec names its own folders OUT.1, OUT.2, ...; collect them under `out`.
    os.makedirs(out)
    base = os.path.join(out, "recup_dir")
    rc, wall, peak = timed(["photorec", "/log", "/d", base, "/cmd", image,
                            "partition_none,options,paranoid,fileopt,everything,enable,search"], log, cwd=out)
    return out, wall, peak, ("exit %d" % rc if rc else "")


def mmls_starts(image):
    """Start sectors of the partitions mmls lists; None when it finds no table."""
    res = subprocess.run(["mmls", image], capture_output=True, text=True)
    if res.returncode != 0:
        return None
    starts = []
    for line in res.stdout.splitlines():
        cols = line.split()
        # "002:  000:000   0000002048   ..." : a slot number means a real partition.
        if len(cols) >= 6 and cols[0].endswith(":") and ":" in cols[1] and cols[1][0].isdigit():
            starts.append(int(cols[2]))
    return starts


def tool_tsk(image, out, log):
    os.makedirs(out)
    starts = mmls_starts(image)
    note = ""
    if starts is None:
        starts, note = [0], "no table: offset 0"
    elif not starts:
        note = "mmls: no partitions"
    wall, peak = 0.0, 0.0
    for start in starts:
        rc, w, p = timed(["tsk_recover", "-e", "-o", str(start), image, os.path.join(out, "p%d" % start)], log)
        wall += w
        peak = max(peak, p)
        if rc:
            note = (note + "; " if note else "") + "offset %d: exit %d" % (start, rc)
    return out, wall, peak, note


def tool_foremost(image, out, log):
    rc, wall, peak = timed(["foremost", "-i", image, "-o", out], log)
    return out, wall, peak, ("exit %d" % rc if rc else "")


# ---------------------------------------------------------------- scoring


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            h.update(block)
    return h.hexdigest()


def score(manifest, out):
    """(files, byte-exact, right name, right path) for one tool's output, the last three as sets of paths.

    Every output file under `out` is hashed. A manifest file counts once:
    byte-exact when some output has its sha256; right name when such an output
    has the same base name (case-insensitive); right path when such an output's
    path below the tool's first folder (zida's volume folder, tsk's partition
    folder, PhotoRec's recup_dir.N, foremost's type folder) equals the manifest
    path (case-insensitive). Empty files are left out: any empty output would match.
    """
    found = {}
    for dirpath, _, names in os.walk(out):
        for name in names:
            full = os.path.join(dirpath, name)
            if os.path.islink(full) or not os.path.isfile(full) or os.path.getsize(full) == 0:
                continue
            rel = os.path.relpath(full, out).split(os.sep)
            found.setdefault(sha256_of(full), []).append(rel)
    files = 0
    exact, named, placed = set(), set(), set()
    for path, size, digest, _ in manifest:
        if size == 0:
            continue
        files += 1
        hits = found.get(digest, [])
        if not hits:
            continue
        exact.add(path)
        want = path.lower().split("/")
        if any(h[-1].lower() == want[-1] for h in hits):
            named.add(path)
        if any([p.lower() for p in h[1:]] == want for h in hits):
            placed.add(path)
    return files, exact, named, placed


# ---------------------------------------------------------------- main


def version(argv):
    try:
        res = subprocess.run(argv, capture_output=True, text=True, timeout=20)
        for line in (res.stdout + res.stderr).splitlines():
            if line.strip():
                return line.strip()
    except (OSError, subprocess.SubprocessError):
        pass
    return "?"


def find_cli():
    cli = os.environ.get("ZIDA_CLI")
    if cli:
        return cli
    build = os.path.join(ROOT, "build-release")
    cli = os.path.join(build, "src", "cli", "zida-cli")
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DZIDA_BUILD_TESTS=OFF"])
    run(["cmake", "--build", build, "-j2", "--target", "zida-cli"])
    return cli


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", action="append", choices=SCENARIOS, help="run this scenario (repeatable)")
    ap.add_argument("--tools", default="zida,photorec,tsk_recover,foremost")
    ap.add_argument("--seed", type=int, default=20261213)
    ap.add_argument("--work", help="folder for images and outputs (default: a new one in /tmp)")
    ap.add_argument("--keep", action="store_true", help="keep images and outputs")
    ap.add_argument("--results", default=os.path.join(ROOT, "bench", "RESULTS.md"),
                    help="where to write the table ('' for nowhere)")
    args = ap.parse_args()

    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        sys.exit("compare: needs root and /dev/fuse (ntfs-3g fills the NTFS volumes)")
    for tool in ("mkfs.fat", "mcopy", "mkntfs", "ntfs-3g", "sfdisk", "sgdisk", "convert", "zip", "/usr/bin/time"):
        if not have(tool):
            sys.exit("compare: %s is needed to build the scenarios" % tool)

    cli = find_cli()
    tools = []
    for tool in args.tools.split(","):
        if tool not in ("zida", "photorec", "tsk_recover", "foremost"):
            sys.exit("compare: unknown tool %s (zida, photorec, tsk_recover, foremost)" % tool)
        exe = {"zida": cli, "tsk_recover": "tsk_recover"}.get(tool, tool)
        if tool == "tsk_recover" and not have("mmls"):
            print("compare: mmls not installed, tsk_recover skipped")
        elif not (os.path.exists(exe) or have(exe)):
            print("compare: %s not installed, skipped" % tool)
        else:
            tools.append(tool)

    work = args.work or tempfile.mkdtemp(prefix="zida-compare.")
    os.makedirs(work, exist_ok=True)
    print("compare: working in %s" % work)
    wanted = args.only or SCENARIOS
    if "ntfs_lost_entry" in wanted and "ntfs_mixed" not in wanted:
        wanted = ["ntfs_mixed"] + wanted
    rows, got = [], {}
    built = {}
    try:
        for name in SCENARIOS:
            if name not in wanted:
                continue
            s = Scenario(name, work, args.seed)
            print("== %s: building" % name, flush=True)
            if name == "ntfs_lost_entry":
                scenario_ntfs_lost_entry(s, built["ntfs_mixed"])
            else:
                globals()["scenario_" + name](s)
            s.write_manifest()
            built[name] = s
            if args.only and name not in args.only:
                continue
            for tool in tools:
                out = os.path.join(s.work, "out-" + tool)
                shutil.rmtree(out, ignore_errors=True)
                for old in [p for p in os.listdir(s.work) if p.startswith("out-" + tool + ".")]:
                    shutil.rmtree(os.path.join(s.work, old), ignore_errors=True)
                log = os.path.join(s.work, tool + ".log")
                print("   %s ..." % tool, end="", flush=True)
                if tool == "zida":
                    res = tool_zida(cli, s.image, out, log)
                elif tool == "photorec":
                    res = tool_photorec(s.image, out, log)
                elif tool == "tsk_recover":
                    res = tool_tsk(s.image, out, log)
                else:
                    res = tool_foremost(s.image, out, log)
                root, wall, peak, note = res
                files, exact, named, placed = score(s.manifest, root)
                print(" %d/%d byte-exact, %.1f s%s" % (len(exact), files, wall, (" (" + note + ")") if note else ""))
                rows.append((name, tool, files, len(exact), len(named), len(placed), wall, peak, note))
                got[(name, tool)] = (exact, placed)
                if not args.keep:
                    shutil.rmtree(out, ignore_errors=True)
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)

    header = "| scenario | tool | files | byte-exact | right name | right path | wall s | peak MiB |"
    lines = [header, "|---|---|---:|---:|---:|---:|---:|---:|"]
    for name, tool, files, exact, named, placed, wall, peak, note in rows:
        lines.append("| %s | %s | %d | %d | %d | %d | %.2f | %.0f |" % (name, tool, files, exact, named, placed,
                                                                         wall, peak))
    table = "\n".join(lines)
    print()
    print(table)
    print()
    # What zida left out that another tool found: byte-exact against every
    # tool, right path against tsk_recover.
    shortfalls = []
    for (name, tool), (exact, placed) in got.items():
        if tool == "zida" or (name, "zida") not in got:
            continue
        z_exact, z_placed = got[(name, "zida")]
        extra = sorted(exact - z_exact)
        if extra:
            shortfalls.append("- %s: %s found byte-exact what zida did not: %s" % (name, tool, ", ".join(extra)))
        extra = sorted(placed - z_placed) if tool == "tsk_recover" else []
        if extra:
            shortfalls.append("- %s: tsk_recover put at the right path what zida did not: %s" % (name, ", ".join(extra)))
    zida_misses = []
    for (name, tool), (exact, _) in got.items():
        if tool == "zida":
            missed = [p for p, size, _, _ in built[name].manifest if size and p not in exact]
            if missed:
                zida_misses.append("- %s: %s" % (name, ", ".join(missed)))
    if zida_misses:
        print("Files zida did not bring back byte-exact:\n" + "\n".join(zida_misses))
    if shortfalls:
        print("Files another tool found and zida did not:\n" + "\n".join(shortfalls))
    notes = ["- %s / %s: %s" % (n, t, note) for n, t, *_, note in rows if note]

    if args.results:
        when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
        cpu = "?"
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
        versions = [("zida", version([cli, "--version"])), ("photorec", version(["photorec", "/version"])),
                    ("tsk_recover", version(["tsk_recover", "-V"])), ("foremost", "foremost " + version(["foremost", "-V"]))]
        uname = " ".join([platform.system(), platform.release(), platform.machine()])
        text = ["# Recovery compared with the open-source tools", "",
                "Made by `bench/compare/compare.py` (seed %d) on %s." % (args.seed, when), "",
                "- machine: %s, %s, %d cores" % (uname, cpu, os.cpu_count() or 0)]
        text += ["- %s: %s" % (k, v) for k, v in versions if k in tools]
        text += ["", table, ""]
        if notes:
            text += ["Notes from the runs:", ""] + notes + [""]
        if zida_misses:
            text += ["Files zida did not bring back byte-exact:", ""] + zida_misses + [""]
        if shortfalls:
            text += ["Files another tool found and zida did not:", ""] + shortfalls + [""]
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "legend.md")) as f:
            text += [f.read().rstrip(), ""]
        with open(args.results, "w") as f:
            f.write("\n".join(text))
        print("compare: table written to %s" % args.results)
        if os.path.abspath(args.results) == os.path.join(ROOT, "bench", "RESULTS.md") and not args.only:
            update_readme(table, when)


def update_readme(table, when):
    """The README shows the latest full run's table, below its "Compared with" heading."""
    path = os.path.join(ROOT, "README.md")
    with open(path) as f:
        lines = f.read().splitlines()
    heading = next((i for i, l in enumerate(lines) if l.startswith("## Compared with")), None)
    if heading is None:
        return
    first = next((i for i in range(heading, len(lines)) if lines[i].startswith("| scenario")), None)
    if first is None:
        return
    last = first
    while last < len(lines) and lines[last].startswith("|"):
        last += 1
    lines[first:last] = table.splitlines()
    for i in range(heading, first):
        lines[i] = re.sub(r"The latest run \([^)]*\)", "The latest run (%s)" % when, lines[i])
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("compare: table copied into %s" % path)


if __name__ == "__main__":
    main()
