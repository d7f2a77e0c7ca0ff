/*
 * Tests AlternativeName and AddFat32Alternatives. For a deleted file in a FAT32 volume tree, the
 * function looks for a carved result of the same type whose start sector shares the low 16 bits of
 * the file's start sector. When it finds one inside the partition, it inserts a "#2" copy of the
 * file right after the original, pointing at the carved clusters. AddFile builds deleted FAT
 * entries with one cluster run, and AddResult inserts 5000-byte carved records typed by extension.
 */
#include "scan/Fat32Alternatives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"
#include "core/Text.h"
#include "core/Types.h"
#include "fat/FATFileProperties.h"
#include "partition/SearchedPartitionInfo.h"
#include "raw/FileTypeTable.h"
#include "raw/RawFileSet.h"

namespace zida {
namespace {

// With 2 sectors per cluster, a cluster is 1 KiB, and cluster c starts at sector 1000 + 2c.
constexpr uint64_t kDataStart = 1000;
constexpr uint32_t kSpc = 2;

CFileNode* AddFile(CFileNode* folder, const std::u16string& name, uint64_t size, uint64_t cluster) {
  auto p = std::make_unique<CFATFileProperties>();
  p->SetName(name);
  p->SetSize(size);
  p->SetState(kStateDeleted);
  // A nonzero time, so the alternative's copied time can be told apart from an unset one.
  p->SetModificationTime(0x5A21, 0x6000);
  auto runs = std::make_unique<CFATDataRunList>();
  // The run starts at a cluster number and spans the size in clusters, rounded up: 5000 bytes make
  // 5, and 100 bytes make 1.
  runs->PushRun({cluster, (size + kSpc * 512 - 1) / (kSpc * 512)});
  p->SetDataRunList(std::move(runs));
  auto node = std::make_unique<CFileNode>();
  node->SetProperties(std::move(p));
  CFileNode* raw = node.get();
  folder->AppendChild(std::move(node));
  return raw;
}

void AddResult(CRawFileSet& set, uint64_t sector, const char16_t* extension) {
  auto r = std::make_unique<CRawFileInfo>();
  r->startSector = sector;
  r->size = 5000;
  // TypeOfExtension answers 0 for an extension it does not know, which the assertion below
  // rejects.
  r->typeId = TypeOfExtension(extension);
  ASSERT_NE(r->typeId, 0u);
  set.Insert(std::move(r));
}

std::vector<std::string> Names(const CFileNode& folder) {
  std::vector<std::string> names;
  for (CFileNode* c = folder.GetFirstChild(); c; c = c->GetNextSibling()) names.push_back(ToUtf8(c->GetProperties()->GetName()));
  return names;
}

TEST(Fat32Alternatives, Names) {
  // "#2" goes before the last dot only, and with no dot it is appended.
  EXPECT_EQ(ToUtf8(AlternativeName(u"photo.jpg")), "photo#2.jpg");
  EXPECT_EQ(ToUtf8(AlternativeName(u"a.tar.gz")), "a.tar#2.gz");
  EXPECT_EQ(ToUtf8(AlternativeName(u"README")), "README#2");
}

TEST(Fat32Alternatives, CarvedFileOfTheSameTypeAndLowBits) {
  CSearchedPartitionInfo partition;
  partition.fileSystem = kFsFat32;
  partition.start = 0;
  partition.firstDataSector = kDataStart;
  partition.sectorsPerCluster = kSpc;
  partition.totalSectors = 400000;

  CFileSystemNode volume;
  volume.SetProperties(std::make_unique<CMyFileProperties>(u"1 FAT32"));
  auto dcim = std::make_unique<CFileNode>();
  dcim->SetProperties(std::make_unique<CMyFileProperties>(u"DCIM"));
  CFileNode* folder = dcim.get();
  volume.AppendChild(std::move(dcim));
  // photo.jpg starts at sector 1000 + 32768 * 2 = 66536: low 16 bits 1000,
  // the same as the first data sector's.
  AddFile(folder, u"photo.jpg", 5000, 32768);
  AddFile(folder, u"notes.txt", 100, 40000);
  auto raw = std::make_unique<CFileSystemNode>();
  raw->SetFileSystemType(kFsRaw);
  raw->SetProperties(std::make_unique<CMyFileProperties>(u"Raw Files"));
  AddFile(raw.get(), u"FILE001.jpg", 5000, 32768);
  CFileNode* rawFolder = raw.get();
  volume.AppendChild(std::move(raw));

  CRawFileSet results;
  AddResult(results, kDataStart, u"jpg");               // exactly at the first data sector: never taken
  AddResult(results, kDataStart + 65536 * 2, u"jpg");   // 132072: the alternative
  // Sector 197608 has the same low bits as photo.jpg, but a PNG cannot stand in for a JPEG.
  AddResult(results, kDataStart + 65536 * 3, u"png");   // same low bits, other type
  // Sector 66537 has low bits 1001, not 1000.
  AddResult(results, kDataStart + 65536 + 1, u"jpg");   // other low bits
  // Sector 459752 lies beyond the partition's 400000 sectors.
  AddResult(results, kDataStart + 65536 * 7, u"jpg");   // past the partition's end

  // The answer is the number of alternatives added. notes.txt gets none because no text result
  // exists.
  EXPECT_EQ(AddFat32Alternatives(volume, partition, results), 1u);
  EXPECT_EQ(Names(*folder), (std::vector<std::string>{"photo.jpg", "photo#2.jpg", "notes.txt"}));
  // FILE001.jpg matches the same carved result, yet the kFsRaw subtree is left without
  // alternatives.
  EXPECT_EQ(Names(*rawFolder), (std::vector<std::string>{"FILE001.jpg"}));

  const CFileNode* original = folder->GetFirstChild();
  const IFileProperties& alt = *original->GetNextSibling()->GetProperties();
  EXPECT_EQ(alt.GetSize(), 5000u);
  EXPECT_EQ(alt.GetState(), kStateDeleted);
  uint64_t a = 0, b = 0;
  alt.GetModificationTime(a);
  original->GetProperties()->GetModificationTime(b);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, 0u);
  ASSERT_EQ(alt.GetDataRunList()->RunCount(), 1u);
  // (132072 - 1000) / 2 clusters in; 5000 bytes need 5 clusters of 1 KiB.
  EXPECT_EQ(alt.GetDataRunList()->RunAt(0), (DataRun{65536, 5}));
}

// The file's sector 66536 shares its low bits with the result at 1000, but a result at the first
// data sector is never taken.
TEST(Fat32Alternatives, ResultOnlyAtTheFirstDataSector) {
  CSearchedPartitionInfo partition;
  partition.firstDataSector = kDataStart;
  partition.sectorsPerCluster = kSpc;
  partition.totalSectors = 400000;
  CFileSystemNode volume;
  AddFile(&volume, u"photo.jpg", 5000, 32768);
  CRawFileSet results;
  AddResult(results, kDataStart, u"jpg");
  EXPECT_EQ(AddFat32Alternatives(volume, partition, results), 0u);
  EXPECT_EQ(Names(volume), (std::vector<std::string>{"photo.jpg"}));
}

}  // namespace
}  // namespace zida
