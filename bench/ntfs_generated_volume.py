#!/usr/bin/env python3
"""Grows the $MFT of a fresh mkntfs volume (4096-byte clusters, 1024-byte
records) to hold FILES generated files in FOLDERS folders, written straight
into the image: far faster than making them through a mount.

    ntfs_generated_volume.py IMAGE FILES [FOLDERS] [chain]

The $MFT keeps its place at cluster 4 and grows over the free MFT zone after
it, so the volume must be large enough (its zone is an eighth of it: 2 GiB for
200,000 files, 8 GiB for a million). A third of the files hold a resident
value, the rest one to three runs of clusters in the volume's second half
(zeros; a tenth of them fragmented; files share clusters when the half is
used up); every twentieth folder lies in the root, the others in folders.
With "chain" every folder lies in the one before it (the first in the root),
named with 40 characters, so the tree is FOLDERS deep; the files take the
record numbers below the folders', which puts each folder before the files
beside it in the tree's child order.
Prints the number of files and folders made.
"""
import random
import struct
import sys

RECORD = 1024
CLUSTER = 4096
SECTOR = 512
TIME = 133000000000000000  # a FILETIME in 2022


def apply_fixups(record, usn):
    """Puts the update sequence number at the end of each sector."""
    usa = 48
    struct.pack_into("<H", record, usa, usn)
    for i in range(RECORD // SECTOR):
        end = (i + 1) * SECTOR - 2
        record[usa + 2 + 2 * i : usa + 4 + 2 * i] = record[end : end + 2]
        struct.pack_into("<H", record, end, usn)


def undo_fixups(record):
    usa = 48
    for i in range(RECORD // SECTOR):
        end = (i + 1) * SECTOR - 2
        record[end : end + 2] = record[usa + 2 + 2 * i : usa + 4 + 2 * i]


def resident(type_, value, attr_id, indexed=0):
    length = (24 + len(value) + 7) & ~7
    head = struct.pack("<IIBBHHHIHBB", type_, length, 0, 0, 24, 0, attr_id, len(value), 24, indexed, 0)
    return (head + value).ljust(length, b"\0")


def mapping_pairs(runs):
    out = b""
    previous = 0
    for lcn, length in runs:
        delta = lcn - previous
        previous = lcn
        lb = length.to_bytes((length.bit_length() + 8) // 8, "little")
        db = delta.to_bytes((delta.bit_length() + 8) // 8 if delta >= 0 else ((-delta - 1).bit_length() + 8) // 8,
                            "little", signed=True)
        out += bytes([len(lb) | (len(db) << 4)]) + lb + db
    return out + b"\0"


def non_resident(type_, runs, size, attr_id):
    pairs = mapping_pairs(runs)
    clusters = sum(length for _, length in runs)
    length = (64 + len(pairs) + 7) & ~7
    head = struct.pack("<IIBBHHHQQHHIQQQ", type_, length, 1, 0, 64, 0, attr_id, 0, clusters - 1, 64, 0, 0,
                       clusters * CLUSTER, size, size)
    return (head + pairs).ljust(length, b"\0")


def file_name(parent, parent_seq, name, size, directory):
    encoded = name.encode("utf-16-le")
    value = struct.pack("<QQQQQQQII", parent | (parent_seq << 48), TIME, TIME, TIME, TIME,
                        (size + CLUSTER - 1) // CLUSTER * CLUSTER, size, 0x10000000 if directory else 0x20, 0)
    value += bytes([len(name), 3]) + encoded
    return resident(0x30, value, 2, 1)


def standard_information(attributes):
    value = struct.pack("<QQQQIIIIIIQQ", TIME, TIME + 1, TIME + 2, TIME + 3, attributes, 0, 0, 0, 0, 0x100, 0, 0)
    return resident(0x10, value, 0)


def record(number, directory, attributes):
    body = b"".join(attributes) + b"\xff\xff\xff\xff\0\0\0\0"
    r = bytearray(RECORD)
    struct.pack_into("<4sHHQHHHHIIQHHI", r, 0, b"FILE", 48, 1 + RECORD // SECTOR, 0, 1, 1, 56,
                     3 if directory else 1, 56 + len(body), RECORD, 0, 4, 0, number)
    r[56 : 56 + len(body)] = body
    apply_fixups(r, 1)
    return r


def main():
    image, files = sys.argv[1], int(sys.argv[2])
    folders = int(sys.argv[3]) if len(sys.argv) > 3 else max(1, files // 100)
    chain = len(sys.argv) > 4 and sys.argv[4] == "chain"
    rnd = random.Random(9)
    with open(image, "r+b") as f:
        boot = f.read(SECTOR)
        assert boot[3:11] == b"NTFS    ", "not an NTFS volume"
        bytes_per_sector, spc = struct.unpack_from("<HB", boot, 11)
        total_sectors, mft_lcn, mirror_lcn = struct.unpack_from("<QQQ", boot, 40)
        assert bytes_per_sector == SECTOR and spc * SECTOR == CLUSTER, "needs 512-byte sectors, 4096-byte clusters"
        clusters = total_sectors // spc
        zone_end = clusters // 8

        f.seek(mft_lcn * CLUSTER)
        mft0 = bytearray(f.read(RECORD))
        undo_fixups(mft0)
        at = struct.unpack_from("<H", mft0, 20)[0]
        while struct.unpack_from("<I", mft0, at)[0] != 0x80:
            at += struct.unpack_from("<I", mft0, at + 4)[0]
        old_size = struct.unpack_from("<Q", mft0, at + 48)[0]
        first = old_size // RECORD  # numbers below are mkntfs's
        total = first + folders + files
        mft_clusters = (total * RECORD + CLUSTER - 1) // CLUSTER
        assert mft_lcn + mft_clusters <= zone_end, "volume too small for %d records" % total

        # The $MFT's $DATA: one longer run, sizes to match.
        pairs = mapping_pairs([(mft_lcn, mft_clusters)])
        po = at + struct.unpack_from("<H", mft0, at + 32)[0]
        assert po + len(pairs) <= at + struct.unpack_from("<I", mft0, at + 4)[0]
        mft0[po : po + len(pairs)] = pairs
        struct.pack_into("<QQQQ", mft0, at + 24, mft_clusters - 1, 0, 0, 0)
        struct.pack_into("<HH", mft0, at + 32, po - at, 0)
        struct.pack_into("<QQQ", mft0, at + 40, mft_clusters * CLUSTER, total * RECORD, total * RECORD)
        usn = struct.unpack_from("<H", mft0, 48)[0]
        apply_fixups(mft0, usn)
        for lcn in (mft_lcn, mirror_lcn):
            f.seek(lcn * CLUSTER)
            f.write(mft0)

        data_start = clusters // 2 + 0x2000  # past the $LogFile in the middle
        data_lcn = data_start
        records = []
        folder_numbers = []
        folder_base, file_base = (first + files, first) if chain else (first, first + folders)
        for i in range(folders):
            number = folder_base + i
            if chain:
                parent = folder_numbers[-1] if folder_numbers else 5
                name = ("folder_%05d_" % i).ljust(40, "d")
            else:
                parent = 5 if i % 20 == 0 or not folder_numbers else folder_numbers[rnd.randrange(len(folder_numbers))]
                name = "folder_%05d" % i
            seq = 5 if parent == 5 else 1
            folder_numbers.append(number)
            records.append(record(number, True, [standard_information(0x10),
                                                 file_name(parent, seq, name, 0, True)]))
        f.seek(mft_lcn * CLUSTER + folder_base * RECORD)
        f.write(b"".join(records))
        records = []
        for j in range(files):
            number = file_base + j
            parent = folder_numbers[j % folders]
            name = "file_%07d_%s.dat" % (j, "x" * rnd.randrange(12))
            kind = rnd.randrange(3)
            if kind == 0:
                size = rnd.randrange(1, 600)
                data = resident(0x80, bytes(size), 1)
            else:
                size = rnd.randrange(1, 16 * 1024)
                need = (size + CLUSTER - 1) // CLUSTER
                pieces = 1 if rnd.randrange(10) or need < 3 else 3
                runs = []
                left = need
                if data_lcn + need + 20 >= clusters - 1:
                    data_lcn = data_start
                for p in range(pieces):
                    n = left if p == pieces - 1 else max(1, left // pieces)
                    runs.append((data_lcn, n))
                    data_lcn += n + (7 if pieces > 1 else 0)
                    left -= n
                data = non_resident(0x80, runs, size, 1)
            records.append(record(number, False, [standard_information(0x20),
                                                  file_name(parent, 1, name, size, False), data]))
            if len(records) >= 4096:
                f.seek(mft_lcn * CLUSTER + (number + 1 - len(records)) * RECORD)
                f.write(b"".join(records))
                records = []
        if records:
            f.seek(mft_lcn * CLUSTER + (file_base + files - len(records)) * RECORD)
            f.write(b"".join(records))
    print(files, folders)


if __name__ == "__main__":
    main()
