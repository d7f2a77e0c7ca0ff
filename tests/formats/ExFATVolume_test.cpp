/*
 * Checks how OpenExFATVolume fills an ExFATVolume from a storage device, and how CloseExFATVolume
 * empties it again. An opened volume holds its boot values, label, allocation bitmap, up-case
 * table and a tree of nodes for the root's entry sets. Most volumes come fresh from mkfs.exfat and
 * are edited byte by byte at offsets that Layout reads from the image's own boot sector. They are
 * then copied into an in-memory device that can mark sectors bad and records its reads.
 * Boot-sector edits that must fail on their own rule are resealed with a recomputed checksum.
 * Other cases read images made by other tools, whole or assembled from fragments.
 */
#include "formats/ExFATVolume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "storage/MemoryStorageDev.h"
#include "fixtures/TestSupport.h"
#include "storage/ImageFileDev.h"
#include "storage/PartitionDevice.h"

namespace zida {
namespace {

using Bytes = std::vector<uint8_t>;
const std::string kData = test::TestDataDir() + "/exfat/";

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Little-endian read. The top byte is widened to uint32_t first, so the shift by 24 is done
// unsigned.
uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where the pieces of a 512-byte-sector image lie, from its own boot sector.
struct Layout {
  // Offsets 80 and 88 give the FAT and cluster heap in sectors, 96 the root's first cluster and
  // 109 the cluster shift. Sectors are taken as 512 bytes, so this fits only 512-byte-sector
  // images.
  explicit Layout(const Bytes& img)
      : fat(size_t{Get32(img, 80)} * 512), heap(size_t{Get32(img, 88)} * 512),
        clusterSize(size_t{512} << img[109]), root(Get32(img, 96)) {}
  // The heap starts at cluster 2: with 4 KiB clusters, cluster 5 lies at heap + 3 * 4096 = heap +
  // 12288.
  size_t Cluster(uint32_t n) const { return heap + (n - 2) * clusterSize; }
  // Each FAT entry is 4 bytes, counted from entry 0.
  size_t FatEntry(uint32_t n) const { return fat + 4 * n; }
  // Only slots in the root's first cluster are reachable; slot i lies 32 * i bytes in.
  size_t RootSlot(size_t i) const { return Cluster(root) + 32 * i; }
  size_t fat, heap, clusterSize;
  uint32_t root;
};

// Directory entries as a writer of this file system lays them out.
Bytes FileEntry(uint8_t type, uint8_t secondaries, uint16_t attributes) {
  Bytes e(32, 0);
  e[0] = type;
  e[1] = secondaries;
  // Attributes are stored little-endian in bytes 4 and 5; every other byte stays zero.
  e[4] = static_cast<uint8_t>(attributes);
  e[5] = static_cast<uint8_t>(attributes >> 8);
  return e;
}
Bytes StreamEntry(uint8_t type, uint8_t flags, uint32_t cluster, uint64_t length) {
  Bytes e(32, 0);
  e[0] = type;
  e[1] = flags;
  // The length goes to both bytes 8 and 24, and the first cluster to bytes 20-23.
  Put64(e, 8, length);
  Put32(e, 20, cluster);
  Put64(e, 24, length);
  return e;
}
Bytes NameEntry(uint8_t type, std::u16string_view part) {
  Bytes e(32, 0);
  e[0] = type;
  // At most 15 UTF-16 units fit one entry, little-endian from byte 2; longer text is cut at 15.
  for (size_t i = 0; i < part.size() && i < 15; ++i) {
    e[2 + 2 * i] = static_cast<uint8_t>(part[i]);
    e[3 + 2 * i] = static_cast<uint8_t>(part[i] >> 8);
  }
  return e;
}
Bytes LabelEntry(std::u16string_view label, uint8_t count) {
  Bytes e = NameEntry(kExFatEntryLabel, label);
  // The character count in byte 1 is set apart from the text, so a count of 16 can sit beside only
  // 15 stored units.
  e[1] = count;
  return e;
}
void PutEntries(Bytes& img, size_t at, const std::vector<Bytes>& entries) {
  for (const auto& e : entries) {
    // Each entry fills the next 32-byte slot from byte offset at.
    std::memcpy(img.data() + at, e.data(), 32);
    at += 32;
  }
}

CMemoryStorageDev Device(const Bytes& img) {
  // The sector count is rounded up, so a partial last sector is padded; 8 MiB gives exactly 16384
  // sectors.
  CMemoryStorageDev dev((img.size() + 511) / 512);
  dev.Write(0, img.data(), img.size());
  return dev;
}

// A fresh 8 MiB volume from mkfs.exfat (4 KiB clusters, root at cluster 5).
Bytes MakeVolume(const std::vector<std::string>& options = {}) {
  test::TempDir dir;
  const std::string path = dir.File("v.img");
  // mkfs.exfat formats an existing file, so a zeroed 8 MiB file is written first.
  test::WriteFile(path, std::string(8 << 20, '\0'));
  std::vector<std::string> argv = {"mkfs.exfat"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(path);
  const auto r = test::RunCommand(argv);
  // A failed mkfs is recorded, and the bytes of the file are returned anyway.
  EXPECT_EQ(r.status, 0) << r.err;
  return ToBytes(test::ReadFile(path));
}

// GTEST_FAIL returns from the enclosing function, so this macro only works directly in a test
// body.
#define REQUIRE_MKFS()                                                            \
  if (!test::HaveTool("mkfs.exfat")) GTEST_FAIL() << "mkfs.exfat (exfatprogs) is not installed"

std::vector<std::u16string> ChildNames(const ExFATNode* folder) {
  std::vector<std::u16string> names;
  // Names come in sibling order: firstChild, then each nextSibling.
  for (const ExFATNode* n = folder->firstChild; n; n = n->nextSibling) names.push_back(n->name);
  return names;
}

TEST(ExFatVolume, OpensMkfsVolumesWithAndWithoutLabel) {
  REQUIRE_MKFS();
  struct Case {
    std::vector<std::string> options;
    std::u16string label;
  } cases[] = {{{}, u""}, {{"-L", "Photos"}, u"Photos"}, {{"-L", "ELEVENCHARS"}, u"ELEVENCHARS"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "no label" : c.options[1]);
    const Bytes img = MakeVolume(c.options);
    auto dev = Device(img);
    ExFATVolume vol;
    // Starting at 99 shows that Open writes the count rather than leaving it as it was.
    uint32_t folders = 99;
    ASSERT_EQ(OpenExFATVolume(vol, dev, &folders), kExFatOk);
    EXPECT_EQ(vol.label, c.label);
    EXPECT_EQ(vol.boot.volumeLength, img.size() / 512);
    EXPECT_EQ(folders, 0u);
    EXPECT_EQ(vol.upCase.size(), 5836u);  // the compressed table mkfs writes
    // At least one bit per cluster, rounded up to whole bytes: 2001 clusters need 251 bytes.
    EXPECT_GE(vol.bitmap.size(), (vol.boot.clusterCount + 7) / 8);
    ASSERT_NE(vol.root, nullptr);
    // The root carries only the directory attribute, without the contiguous flag a folder gets
    // from its stream entry.
    EXPECT_EQ(vol.root->flags, kExFatAttrDirectory);
    // The mkfs root is one cluster long.
    EXPECT_EQ(vol.root->dataLength, Layout(img).clusterSize);
    // Close empties every part it filled: root, nodes and label.
    CloseExFATVolume(vol);
    EXPECT_EQ(vol.root, nullptr);
    EXPECT_TRUE(vol.nodes.empty());
    EXPECT_TRUE(vol.label.empty());
  }
}

TEST(ExFatVolume, DamagedCopiesAreRefusedOrKept) {
  REQUIRE_MKFS();
  const Bytes original = MakeVolume({"-L", "Label"});
  const Layout at(original);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    // expected is the result OpenExFATVolume must return. The edits to root slots rely on mkfs
    // putting the label, bitmap and up-case entries in slots 0, 1 and 2.
    int expected;
    bool reseal = false;  // boot-sector edits that must fail on their own test, not the checksum
  } cases[] = {
      {"bad checksum sector", [](Bytes& b) { b[11 * 512 + 7] ^= 1; }, kExFatBadVolume},
      {"extended boot sector changed", [](Bytes& b) { b[3 * 512 + 100] ^= 0x40; }, kExFatBadVolume},
      {"boot code changed", [](Bytes& b) { b[200] ^= 1; }, kExFatBadVolume},
      // These bytes change in use and are left out of the checksum.
      {"volume flags and percent in use", [](Bytes& b) { b[106] = 0x02; b[107] = 0x01; b[112] = 42; }, kExFatOk},
      {"wrong OEM name", [](Bytes& b) { b[3] = 'N'; }, kExFatBadVolume, true},
      {"revision 2.0", [](Bytes& b) { b[105] = 2; }, kExFatBadVolume, true},
      {"two FATs", [](Bytes& b) { b[110] = 2; }, kExFatBadVolume, true},
      {"no up-case entry", [&](Bytes& b) { b[at.RootSlot(2)] = 0x02; }, kExFatBadVolume},
      {"no bitmap entry", [&](Bytes& b) { b[at.RootSlot(1)] = 0; }, kExFatBadVolume},
      {"16-character label",
       [&](Bytes& b) { PutEntries(b, at.RootSlot(0), {LabelEntry(u"SIXTEENCHARLABEL", 16)}); }, kExFatBadVolume},
      {"15-character label",
       [&](Bytes& b) { PutEntries(b, at.RootSlot(0), {LabelEntry(u"FIFTEEN_CHARSXY", 15)}); }, kExFatOk},
      {"bitmap too small", [&](Bytes& b) { Put64(b, at.RootSlot(1) + 24, 1); }, kExFatBadVolume},
      {"bitmap past the heap", [&](Bytes& b) { Put64(b, at.RootSlot(1) + 24, uint64_t{1} << 50); }, kExFatBadVolume},
      {"bitmap cluster 1", [&](Bytes& b) { Put32(b, at.RootSlot(1) + 20, 1); }, kExFatBadVolume},
      {"odd up-case size", [&](Bytes& b) { Put64(b, at.RootSlot(2) + 24, 5835); }, kExFatBadVolume},
      {"up-case too large", [&](Bytes& b) { Put64(b, at.RootSlot(2) + 24, 131072); }, kExFatBadVolume},
      {"root cluster out of the heap", [](Bytes& b) { Put32(b, 96, 0x7FFFFFFF); }, kExFatBadVolume, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes img = original;
    // Each case edits a fresh copy, so only one rule is broken at a time.
    c.edit(img);
    if (c.reseal) {
      // ExFATBootChecksum is recomputed over the edited image and written 128 times across sector
      // 11. The volume then passes the checksum test and can fail only on the edited field.
      const uint32_t sum = ExFATBootChecksum(img, 512);
      for (size_t i = 0; i < 512; i += 4) Put32(img, 11 * 512 + i, sum);
    }
    auto dev = Device(img);
    ExFATVolume vol;
    EXPECT_EQ(OpenExFATVolume(vol, dev), c.expected);
  }
}

TEST(ExFatVolume, UnreadableSectorsRefuseTheVolume) {
  REQUIRE_MKFS();
  const Bytes img = MakeVolume();
  const Layout at(img);
  // The bitmap's first cluster comes from bytes 20-23 of its root entry in slot 1.
  const uint64_t bitmapSector = at.Cluster(Get32(img, at.RootSlot(1) + 20)) / 512;
  // Boot sector, checksum sector, the root's first sector and the bitmap's first sector: losing
  // any one refuses the volume.
  for (uint64_t bad : {uint64_t{0}, uint64_t{11}, uint64_t{at.Cluster(at.root) / 512}, bitmapSector}) {
    SCOPED_TRACE(bad);
    auto dev = Device(img);
    dev.MarkBad(bad);
    ExFATVolume vol;
    EXPECT_EQ(OpenExFATVolume(vol, dev), kExFatBadVolume);
  }
}

TEST(ExFatVolume, LoopingRootChainEndsAtTheFirstRepeat) {
  REQUIRE_MKFS();
  const Bytes original = MakeVolume({"-L", "Loop"});
  const Layout at(original);
  const uint32_t r = at.root;
  // Free clusters after the root (mkfs leaves them zeroed) join the chain.
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> links;
    // links rewrite FAT entries, and clusters is the expected root length. The walk ends at the
    // first cluster seen twice or at the bad-cluster mark. So r->r gives 1, r->r+1->r gives 2,
    // r..r+3 and back to r+1 gives 4, and r->r+1->r+2->bad gives 3.
    uint64_t clusters;
  } cases[] = {
      {{{r, r}}, 1},
      {{{r, r + 1}, {r + 1, r}}, 2},
      {{{r, r + 1}, {r + 1, r + 2}, {r + 2, r + 3}, {r + 3, r + 1}}, 4},
      {{{r, r + 1}, {r + 1, r + 2}, {r + 2, kExFatBadCluster}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clusters);
    Bytes img = original;
    for (auto [from, to] : c.links) Put32(img, at.FatEntry(from), to);
    auto dev = Device(img);
    ExFATVolume vol;
    ASSERT_EQ(OpenExFATVolume(vol, dev), kExFatOk);
    // The length is whole clusters: 4 clusters of 4096 bytes give 16384.
    EXPECT_EQ(vol.root->dataLength, c.clusters * at.clusterSize);
    EXPECT_EQ(vol.label, u"Loop");
    // Fewer than 64 reads show the walk ends rather than circling.
    EXPECT_LT(dev.Reads().size(), 64u);
  }
}

TEST(ExFatVolume, RootEntrySetsBecomeFolderNodes) {
  REQUIRE_MKFS();
  Bytes img = MakeVolume();
  const Layout at(img);
  // cs is one cluster in bytes; folder lengths must be whole multiples of it.
  const uint64_t cs = at.clusterSize;
  // After the label, bitmap and up-case entries of mkfs (slots 0-2).
  PutEntries(img, at.RootSlot(3),
             {FileEntry(0x85, 2, 0x10), StreamEntry(0xC0, 0x03, 20, cs), NameEntry(0xC1, u"Docs"),
              // a live file: counted off, no node
              FileEntry(0x85, 2, 0x20), StreamEntry(0xC0, 0x03, 21, 10), NameEntry(0xC1, u"a.txt"),
              // a set with too few secondaries: dropped, its stray entries too
              FileEntry(0x85, 1, 0x10), StreamEntry(0xC0, 0x03, 22, cs), NameEntry(0xC1, u"Short"),
              // a folder whose length is not whole clusters: dropped
              FileEntry(0x85, 2, 0x10), StreamEntry(0xC0, 0x03, 23, cs + 1), NameEntry(0xC1, u"Odd"),
              // a deleted file keeps a node marked deleted
              FileEntry(0x05, 2, 0x20), StreamEntry(0x40, 0x01, 24, 100), NameEntry(0x41, u"gone.jpg")});
  // Unused slots in between are read past, and a set in the folder's very
  // last slots still counts.
  const size_t slots = at.clusterSize / 32;
  // With 4 KiB clusters there are 128 slots, so this set fills slots 124-127, the last of the
  // cluster. Its two name entries join into one name.
  PutEntries(img, at.RootSlot(slots - 4),
             {FileEntry(0x85, 3, 0x10), StreamEntry(0xC0, 0x01, 30, 2 * cs),
              NameEntry(0xC1, u"A-very-long-fol"), NameEntry(0xC1, u"der")});
  auto dev = Device(img);
  ExFATVolume vol;
  uint32_t folders = 0;
  ASSERT_EQ(OpenExFATVolume(vol, dev, &folders), kExFatOk);
  // Only Docs and the long-named folder count. The live file gets no node, the deleted one is a
  // node but not a folder, and the Short and Odd sets are dropped.
  EXPECT_EQ(folders, 2u);
  // Children follow the order of their sets in the directory.
  EXPECT_EQ(ChildNames(vol.root), (std::vector<std::u16string>{u"Docs", u"gone.jpg", u"A-very-long-folder"}));
  const ExFATNode* docs = vol.root->firstChild;
  // Stream flags 0x03 yield the contiguous flag on Docs, while flags 0x01 on the last folder leave
  // only the directory attribute.
  EXPECT_EQ(docs->flags, kExFatAttrDirectory | kExFatNodeContiguous);
  EXPECT_EQ(docs->firstCluster, 20u);
  EXPECT_EQ(docs->dataLength, cs);
  EXPECT_EQ(docs->parent, vol.root);
  const ExFATNode* gone = docs->nextSibling;
  // The deleted file keeps its attribute 0x20, with the deleted flag added.
  EXPECT_EQ(gone->flags, 0x20u | kExFatNodeDeleted);
  EXPECT_EQ(gone->prevSibling, docs);
  EXPECT_EQ(gone->dataLength, 100u);
  EXPECT_EQ(gone->nextSibling->flags, kExFatAttrDirectory);
  EXPECT_EQ(gone->nextSibling->nextSibling, nullptr);
}

// ------------------------------------------------------- volumes made by others

std::string Gunzip(const test::TempDir& dir, const std::string& name) {
  const std::string out = dir.File(name);
  // The gzipped image is unpacked into the temp dir, with the paths passed to sh as $0 and $1.
  auto r = test::RunCommand({"sh", "-c", "gzip -dc \"$0\" > \"$1\"", kData + name + ".gz", out});
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

TEST(ExFatVolume, ReadsVolumesMadeElsewhere) {
  ZIDA_REQUIRE_TESTDATA();
  {
    // A 1 MiB volume with JPEGs, folders and deleted files.
    CImageFileDev image(kData + "test.exfat");
    ASSERT_TRUE(image.IsOpen());
    ExFATVolume vol;
    uint32_t folders = 0;
    ASSERT_EQ(OpenExFATVolume(vol, image, &folders), kExFatOk);
    EXPECT_EQ(vol.label, u"testvolumelabel");
    EXPECT_EQ(vol.boot.volumeLength, 2048u);
    EXPECT_EQ(folders, 3u);
    EXPECT_EQ(ChildNames(vol.root), (std::vector<std::u16string>{u"testdirectory", u"8fd71ab132c59bf33cd7890c0acebf12.jpg",
                                                                  u"testdirectory2", u"testdirectory3"}));
    // The second child, the JPEG, is a deleted entry.
    EXPECT_TRUE(vol.root->firstChild->nextSibling->flags & kExFatNodeDeleted);
  }
  {
    // A partition at sector 2048 of a Linux-made disk, read through a volume
    // view as the probe reads it; its label has the full 15 characters. Of
    // its two long folder names one holds 255 characters, the other 256 in
    // 18 name entries: only 255 are kept.
    test::TempDir dir;
    CImageFileDev image(Gunzip(dir, "exfat_lin_part.raw"));
    ASSERT_TRUE(image.IsOpen());
    // The view shifts every read by 2048 sectors, so the volume starts at its own sector 0.
    CVolumeDev volume(&image, 2048);
    ExFATVolume vol;
    uint32_t folders = 0;
    ASSERT_EQ(OpenExFATVolume(vol, volume, &folders), kExFatOk);
    EXPECT_EQ(vol.label, u"1234567890abcde");
    EXPECT_EQ(vol.boot.volumeLength, 129024u);
    EXPECT_EQ(folders, 3u);
    const auto names = ChildNames(vol.root);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], u"test");
    // The name is cut at 255 units, whether the entries held 255 or 256.
    EXPECT_EQ(names[1].size(), 255u);
    EXPECT_EQ(names[1].substr(0, 8), u"testtest");
    EXPECT_EQ(names[1].substr(250), u"stttt");
    EXPECT_EQ(names[2], names[1]);  // the 256th character is not kept
  }
}

// A volume assembled from fragments of one Linux-made volume: its boot region
// (main and backup), FAT, bitmap, and in turn several root directories.
TEST(ExFatVolume, AssembledFromBootRegionAndDirectoryFragments) {
  ZIDA_REQUIRE_TESTDATA();
  const Bytes region = ToBytes(test::ReadFile(kData + "exfat_br.bin"));
  // Two boot regions of 12 sectors each: the main one and its backup.
  ASSERT_EQ(region.size(), 24u * 512);
  for (size_t first : {0u, 12u}) {
    const Bytes one(region.begin() + first * 512, region.begin() + (first + 12) * 512);
    // In each region, the checksum must equal the first 4 bytes of its sector 11.
    EXPECT_EQ(ExFATBootChecksum(one, 512), Get32(one, 11 * 512)) << "boot region at " << first;
  }
  const ExFATBootSector boot = DecodeExFATBootSector(region);
  ASSERT_TRUE(IsExFATBootSector(boot));
  ASSERT_EQ(boot.rootCluster, 5u);
  // Layout works on the region alone, since it reads only the first sector.
  const Layout at(region);

  const Bytes dir = ToBytes(test::ReadFile(kData + "exfat_dir.bin"));
  // Only the label entry of this fragment: its bitmap entry belongs to a
  // smaller volume.
  Bytes labelled = dir;
  const Bytes label2 = ToBytes(test::ReadFile(kData + "exfat_label_2.bin"));
  // Only the first 32 bytes, the label entry, are copied over slot 0.
  std::memcpy(labelled.data(), label2.data(), 32);
  Bytes cyrillic = dir;
  const Bytes label = ToBytes(test::ReadFile(kData + "exfat_label.bin"));
  // The whole label fragment is copied over the start of the directory.
  std::memcpy(cyrillic.data(), label.data(), label.size());
  struct Case {
    const char* name;
    Bytes root;
    std::u16string label;
  } cases[] = {
      {"no label", dir, u""},
      {"11 characters", labelled, u"0987654321a"},
      {"non-ASCII", cyrillic, u"TeSt_\u041f\u0440\u0435"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The device is the full volume length. The fragments are placed at byte offsets from sector 0
    // that Layout gives.
    CMemoryStorageDev dev(boot.volumeLength);
    dev.Write(0, region.data(), region.size());
    const Bytes fat = ToBytes(test::ReadFile(kData + "exfat_fat.bin"));
    dev.Write(0, fat.data(), fat.size(), at.fat);
    const Bytes bitmap = ToBytes(test::ReadFile(kData + "exfat_bm.bin"));
    // The bitmap sits at cluster 2, and the root at cluster 5 as asserted from the boot sector.
    dev.Write(0, bitmap.data(), bitmap.size(), at.Cluster(2));
    dev.Write(0, c.root.data(), c.root.size(), at.Cluster(5));
    ExFATVolume vol;
    uint32_t folders = 0;
    ASSERT_EQ(OpenExFATVolume(vol, dev, &folders), kExFatOk);
    EXPECT_EQ(vol.label, c.label);
    ASSERT_GE(vol.bitmap.size(), bitmap.size());
    // The bitmap read from disk starts with the fragment's bytes.
    EXPECT_TRUE(std::equal(bitmap.begin(), bitmap.end(), vol.bitmap.begin()));
    EXPECT_EQ(vol.upCase.size(), 5836u);
    // Each case changes only the label, so the same 3 folders are found.
    EXPECT_EQ(folders, 3u);
  }
}

}  // namespace
}  // namespace zida
