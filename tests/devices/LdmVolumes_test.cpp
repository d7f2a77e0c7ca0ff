#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Text.h"
#include "fixtures/LdmBuilder.h"
#include "storage/MemoryStorageDev.h"
#include "devices/LdmDatabase.h"
#include "devices/LdmVolumes.h"

namespace zida {
namespace {

using namespace test::ldm;

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Every member sector holds its disk number and disk sector, so a read shows
// where it came from.
Bytes Tag(int disk, uint64_t sector) {
  Bytes s(512);
  for (size_t i = 0; i < 512; ++i) s[i] = static_cast<uint8_t>((disk * 97 + sector * 31 + i * 7) ^ (sector >> 8));
  return s;
}

void FillTags(CMemoryStorageDev& disk, int n, uint64_t first, uint64_t count) {
  for (uint64_t s = first; s < first + count; ++s) disk.WriteSector(s, Tag(n, s));
}

Bytes ReadVolume(IStorageDev& dev, uint64_t first, uint64_t count, bool* ok = nullptr) {
  Bytes out(count * 512, 0xEE);
  const bool r = dev.ReadSectors(out.data(), first, count);
  if (ok) *ok = r;
  return out;
}

Bytes SectorOf(const Bytes& run, uint64_t i) { return Bytes(run.begin() + i * 512, run.begin() + (i + 1) * 512); }

struct Machine {
  std::vector<std::unique_ptr<CMemoryStorageDev>> disks;
  std::vector<DynamicVolumeRecord> volumes;

  std::vector<IStorageDev*> Pointers() const {
    std::vector<IStorageDev*> out;
    for (const auto& d : disks) out.push_back(d.get());
    return out;
  }
  void Read() { ReadDynamicVolumes(Pointers(), volumes); }
};

// ---------------------------------------------------------------- parsing

TEST(LdmFields, VariableLengthFormsAndTheirLimits) {
  struct Case {
    Bytes bytes;
    uint64_t value;
    size_t consumed;
  };
  const Case cases[] = {
      {{1, 0x2A}, 0x2A, 2},
      {{3, 0x01, 0x02, 0x03}, 0x010203, 4},
      {{0}, UINT64_MAX, 1},                   // length 0
      {{65, 1, 2}, UINT64_MAX, 1},            // length above 64
      {{4, 1, 2}, UINT64_MAX, 1},             // runs past the end
      {{9, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0x0203040506070809, 10},  // only the low 64 bits survive
  };
  for (const Case& c : cases) {
    LdmFieldReader r(c.bytes, 0);
    EXPECT_EQ(r.VarNum(), c.value);
    EXPECT_EQ(r.Position(), c.consumed);
  }
  const Bytes strings = {3, 'a', 'b', 'c', 0, 9, 'x', 2, 'a', 0};
  LdmFieldReader r(strings, 0);
  EXPECT_EQ(r.VarString(), "abc");
  EXPECT_EQ(r.VarString(), "");  // length 0: one byte
  EXPECT_EQ(r.Position(), 5u);
  EXPECT_EQ(r.VarString(), "");  // 9 characters past the end: one byte
  EXPECT_EQ(r.Position(), 6u);
  EXPECT_EQ(r.VarString(), "");  // skips 'x'
  EXPECT_EQ(r.VarString(), "a");  // "a\0": the zero ends the text
  EXPECT_EQ(r.Position(), strings.size());
}

TEST(LdmDatabase, ObjectsAcrossContinuationsAreLinkedOrDiscarded) {
  const std::string longName(150, 'N');  // needs two continuation records
  std::vector<Object> objects = {Volume(10, longName, kLdmVolumeGeneral, 1, 500), Component(11, 2, 1, 10),
                                 Partition(12, 100, 0, 500, 11, 13), Disk(13, DiskGuid(1))};
  const Bytes area = Records(objects);
  ASSERT_EQ(area.size(), 128u * 6);
  LdmDatabase db = ParseLdmDatabase(area);
  ASSERT_EQ(db.volumes.size(), 1u);
  EXPECT_EQ(db.volumes[0].name, std::string(128, 'N'));  // kept to its field
  EXPECT_EQ(db.volumes[0].sizeSectors, 500u);
  EXPECT_EQ(db.volumes[0].partitionType, 0x07);
  EXPECT_EQ(db.volumes[0].guid[15], 0xAF);
  ASSERT_EQ(db.volumes[0].components, std::vector<size_t>{0});
  ASSERT_EQ(db.components[0].partitions, std::vector<size_t>{0});
  EXPECT_EQ(db.partitions[0].start, 100u);
  ASSERT_TRUE(db.partitions[0].disk.has_value());
  EXPECT_EQ(db.disks[*db.partitions[0].disk].diskId, DiskGuid(1));
  EXPECT_TRUE(IsCompleteVolume(db, db.volumes[0]));

  // Losing the second continuation, or swapping the two, discards the volume.
  Bytes lost = area;
  std::memset(lost.data() + 2 * 128, 0, 4);
  EXPECT_TRUE(ParseLdmDatabase(lost).volumes.empty());
  Bytes swapped = area;
  std::swap_ranges(swapped.begin() + 128, swapped.begin() + 256, swapped.begin() + 256);
  EXPECT_TRUE(ParseLdmDatabase(swapped).volumes.empty());

  // Without its disk object the volume is incomplete.
  objects.pop_back();
  db = ParseLdmDatabase(Records(objects));
  ASSERT_EQ(db.volumes.size(), 1u);
  EXPECT_FALSE(IsCompleteVolume(db, db.volumes[0]));
}

TEST(LdmDatabase, HostileCountsStayBounded) {
  // A first record that claims 65535 records and 4 GiB of data, and a volume
  // whose components all point at it far beyond the cap.
  Bytes area = Records({Volume(1, "V", kLdmVolumeGeneral, 1, 10)});
  Bytes huge = area;
  huge[14] = 0xFF;
  huge[15] = 0xFF;
  std::memset(huge.data() + 20, 0xFF, 4);
  EXPECT_TRUE(ParseLdmDatabase(huge).volumes.empty());

  // A second first record of the same group finds the continuations used:
  // each record completes one object at most.
  Bytes twice = Records({Volume(1, std::string(150, 'N'), kLdmVolumeGeneral, 1, 10)});
  twice.insert(twice.end(), twice.begin(), twice.begin() + 128);
  EXPECT_EQ(ParseLdmDatabase(twice).volumes.size(), 1u);

  std::vector<Object> objects = {Volume(1, "V", kLdmVolumeGeneral, 1, 10)};
  for (int i = 0; i < 100; ++i) objects.push_back(Component(2, 2, 1, 1));
  const LdmDatabase db = ParseLdmDatabase(Records(objects));
  ASSERT_EQ(db.components.size(), 100u);
  EXPECT_EQ(db.volumes[0].components.size(), kLdmMaxComponentsPerVolume);
  EXPECT_EQ(db.volumes[0].components.front(), 31u);  // the first 32 joined, each at the front
}

// ---------------------------------------------------------------- read mappings

TEST(LdmVolumes, StripedReadsAlternateMembersByStripe) {
  const Bytes records = Records({Volume(1, "Stripe", kLdmVolumeGeneral, 1, 2048), Component(2, 1, 2, 1),
                                 Partition(3, 1000, 0, 1024, 2, 5, 0), Partition(4, 2000, 0, 1024, 2, 6, 1),
                                 Disk(5, DiskGuid(1)), Disk(6, DiskGuid(2))});
  Machine m;
  m.disks.push_back(MakeDynamicDisk(1, records));
  m.disks.push_back(MakeDynamicDisk(2, records));
  FillTags(*m.disks[0], 1, kDataStart + 1000, 1024);
  FillTags(*m.disks[1], 2, kDataStart + 2000, 1024);
  m.Read();
  ASSERT_EQ(m.volumes.size(), 1u);  // both disks carry it: listed once
  const DynamicVolumeRecord& v = m.volumes[0];
  EXPECT_EQ(v.typeName, u"STRIPPED");
  EXPECT_EQ(v.sizeSectors, 2048u);
  bool ok = false;
  const Bytes run = ReadVolume(*v.device, 0, 400, &ok);
  EXPECT_TRUE(ok);
  const uint64_t a = kDataStart + 1000, b = kDataStart + 2000;
  EXPECT_EQ(SectorOf(run, 0), Tag(1, a));
  EXPECT_EQ(SectorOf(run, 127), Tag(1, a + 127));
  EXPECT_EQ(SectorOf(run, 128), Tag(2, b));
  EXPECT_EQ(SectorOf(run, 255), Tag(2, b + 127));
  EXPECT_EQ(SectorOf(run, 256), Tag(1, a + 128));
  EXPECT_EQ(SectorOf(run, 399), Tag(2, b + 143));  // row 1, column 1, offset 15
}

TEST(LdmVolumes, SpannedSimpleAndTheEndOfTheVolume) {
  const Bytes records = Records({Volume(1, "Span", kLdmVolumeGeneral, 1, 1500), Component(2, 2, 2, 1),
                                 Partition(3, 5000, 1000, 500, 2, 6), Partition(4, 100, 0, 1000, 2, 5),
                                 Disk(5, DiskGuid(1)), Disk(6, DiskGuid(2)),
                                 Volume(7, "Simple", kLdmVolumeGeneral, 1, 300), Component(8, 2, 1, 7),
                                 Partition(9, 3000, 0, 300, 8, 5)});
  Machine m;
  m.disks.push_back(MakeDynamicDisk(1, records));
  m.disks.push_back(MakeDynamicDisk(2, records));
  FillTags(*m.disks[0], 1, kDataStart + 100, 1000);
  FillTags(*m.disks[1], 2, kDataStart + 5000, 500);
  FillTags(*m.disks[0], 1, kDataStart + 3000, 300);
  m.Read();
  ASSERT_EQ(m.volumes.size(), 2u);
  IDynamicDevice& span = *m.volumes[0].device;
  EXPECT_EQ(m.volumes[0].typeName, u"SPANNED");
  EXPECT_EQ(span.GetSectorCount(), 1500u);
  // Members are ordered by their offset in the volume, not by the records.
  EXPECT_EQ(SectorOf(ReadVolume(span, 1200, 1), 0), Tag(2, kDataStart + 5000 + 200));
  const Bytes across = ReadVolume(span, 998, 4);
  EXPECT_EQ(SectorOf(across, 1), Tag(1, kDataStart + 100 + 999));
  EXPECT_EQ(SectorOf(across, 2), Tag(2, kDataStart + 5000));

  // A read running past the end is cut there; the rest of the buffer is zero.
  bool ok = false;
  const Bytes tail = ReadVolume(span, 1498, 4, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(SectorOf(tail, 1), Tag(2, kDataStart + 5000 + 499));
  EXPECT_EQ(SectorOf(tail, 2), Bytes(512, 0));
  ReadVolume(span, 1501, 1, &ok);
  EXPECT_FALSE(ok);
  ReadVolume(span, 0, 1501, &ok);
  EXPECT_FALSE(ok);

  IDynamicDevice& simple = *m.volumes[1].device;
  EXPECT_EQ(m.volumes[1].typeName, u"SIMPLE");
  EXPECT_EQ(SectorOf(ReadVolume(simple, 7, 1), 0), Tag(1, kDataStart + 3007));
  std::vector<DynamicMember> members;
  simple.GetMembers(members);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].start, kDataStart + 3000);
  EXPECT_EQ(members[0].disk, m.disks[0].get());
}

// Three members: row 0 has parity on column 2, row 1 on column 1, row 2 on
// column 0; the data columns follow the parity column round the ring.
TEST(LdmVolumes, Raid5ReadsDataAndRebuildsAMissingMember) {
  constexpr uint64_t kLength = 3 * 128;  // three rows
  const Bytes records = Records({Volume(1, "Raid", kLdmVolumeRaid5, 1, 2 * kLength), Component(2, 3, 3, 1),
                                 Partition(3, 0, 0, kLength, 2, 5, 0), Partition(4, 0, 0, kLength, 2, 6, 1),
                                 Partition(10, 0, 0, kLength, 2, 7, 2), Disk(5, DiskGuid(1)),
                                 Disk(6, DiskGuid(2)), Disk(7, DiskGuid(3))});
  // Volume stripes in order, as (row, column) of the member that holds them.
  const int layout[3][2] = {{0, 1}, {2, 0}, {1, 2}};
  const int parityColumn[3] = {2, 1, 0};
  Machine m;
  for (int d = 1; d <= 3; ++d) m.disks.push_back(MakeDynamicDisk(d, records));
  const auto volumeSector = [](uint64_t p) { return Tag(9, p); };
  for (int row = 0; row < 3; ++row) {
    for (uint64_t i = 0; i < 128; ++i) {
      Bytes parity(512, 0);
      for (int k = 0; k < 2; ++k) {
        const Bytes s = volumeSector((row * 2 + k) * 128 + i);
        m.disks[layout[row][k]]->WriteSector(kDataStart + row * 128 + i, s);
        for (size_t j = 0; j < 512; ++j) parity[j] ^= s[j];
      }
      m.disks[parityColumn[row]]->WriteSector(kDataStart + row * 128 + i, parity);
    }
  }
  m.Read();
  ASSERT_EQ(m.volumes.size(), 1u);
  EXPECT_EQ(m.volumes[0].typeName, u"RAID5");
  EXPECT_EQ(m.volumes[0].sizeSectors, 2 * kLength);
  Bytes expected;
  for (uint64_t p = 0; p < 2 * kLength; ++p) Append(expected, volumeSector(p));
  bool ok = false;
  EXPECT_EQ(ReadVolume(*m.volumes[0].device, 0, 2 * kLength, &ok), expected);
  EXPECT_TRUE(ok);
  // An unreadable data stripe comes back from the others.
  m.disks[1]->MarkBad(kDataStart + 130);
  EXPECT_EQ(ReadVolume(*m.volumes[0].device, 0, 2 * kLength), expected);

  // The machine without disk 2: every sector still reads, by parity.
  Machine missing;
  missing.disks.push_back(std::move(m.disks[0]));
  missing.disks.push_back(std::move(m.disks[2]));
  missing.Read();
  ASSERT_EQ(missing.volumes.size(), 1u);
  EXPECT_EQ(missing.volumes[0].sizeSectors, 2 * kLength);
  EXPECT_EQ(ReadVolume(*missing.volumes[0].device, 0, 2 * kLength, &ok), expected);
  EXPECT_TRUE(ok);
  // With a second failure nothing can rebuild the stripe.
  missing.disks[1]->MarkBad(kDataStart);
  ReadVolume(*missing.volumes[0].device, 128, 1, &ok);  // row 0, column 1: the missing disk
  EXPECT_FALSE(ok);
}

TEST(LdmVolumes, MirrorFallsBackToTheOtherHalfSectorBySector) {
  const Bytes records = Records({Volume(1, "Mirror", kLdmVolumeGeneral, 2, 200), Component(2, 2, 1, 1),
                                 Component(3, 2, 1, 1), Partition(4, 10, 0, 200, 2, 6),
                                 Partition(5, 20, 0, 200, 3, 7), Disk(6, DiskGuid(1)), Disk(7, DiskGuid(2))});
  Machine m;
  m.disks.push_back(MakeDynamicDisk(1, records));
  m.disks.push_back(MakeDynamicDisk(2, records));
  for (uint64_t i = 0; i < 200; ++i) {
    m.disks[0]->WriteSector(kDataStart + 10 + i, Tag(5, i));
    m.disks[1]->WriteSector(kDataStart + 20 + i, Tag(5, i));
  }
  m.disks[0]->MarkBad(kDataStart + 10 + 70);
  m.disks[1]->MarkBad(kDataStart + 20 + 71);
  m.disks[0]->MarkBad(kDataStart + 10 + 72);
  m.disks[1]->MarkBad(kDataStart + 20 + 72);
  m.Read();
  ASSERT_EQ(m.volumes.size(), 1u);
  EXPECT_EQ(m.volumes[0].typeName, u"MIRROR");
  EXPECT_EQ(m.volumes[0].sizeSectors, 200u);  // one half's size, not both
  std::vector<DynamicMember> members;
  m.volumes[0].device->GetMembers(members);
  EXPECT_EQ(members.size(), 2u);
  bool ok = false;
  const Bytes run = ReadVolume(*m.volumes[0].device, 0, 200, &ok);
  EXPECT_TRUE(ok);
  for (uint64_t i = 0; i < 200; ++i) {
    EXPECT_EQ(SectorOf(run, i), i == 72 ? Bytes(512, 0) : Tag(5, i)) << i;
  }
}

TEST(LdmVolumes, WhatIsNotMadeIntoAVolume) {
  // A simple volume on a disk that is not there, a disk without PRIVHEAD, and
  // a volume of an unknown kind.
  const Bytes records = Records({Volume(1, "Away", kLdmVolumeGeneral, 1, 100), Component(2, 2, 1, 1),
                                 Partition(3, 0, 0, 100, 2, 4), Disk(4, DiskGuid(7)),
                                 Volume(5, "Odd", 9, 1, 100), Component(6, 2, 1, 5), Partition(7, 0, 0, 100, 6, 8),
                                 Disk(8, DiskGuid(1))});
  Machine m;
  m.disks.push_back(MakeDynamicDisk(1, records));
  m.disks.push_back(std::make_unique<CMemoryStorageDev>(1000));
  m.Read();
  EXPECT_TRUE(m.volumes.empty());
}

}  // namespace
}  // namespace zida
