// A failing source copied with the rescue imager, then scanned from the copy
// with its map: the same candidates, the same bad sectors and the same files
// as a scan of the source itself, and no read of the copy's bad areas counts
// as data.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"
#include "devices/Source.h"
#include "fixtures/FatImage.h"
#include "fixtures/TestSupport.h"
#include "session/ScanSession.h"
#include "storage/DiskImager.h"
#include "storage/MemoryStorageDev.h"

namespace zida {
namespace {

using test::FatImage;
using test::TempDir;

struct ScanFacts {
  std::vector<std::string> candidates;  // type, start, size, matches
  std::vector<SectorRange> bad;
  std::map<std::string, uint64_t> files;  // path -> size
};

ScanFacts Scan(IStorageDev& device, const CBadSectorMap& knownBad) {
  ScanFacts facts;
  CScanSession session(&device);
  session.AddKnownBadSectors(knownBad);
  EXPECT_TRUE(session.Run(nullptr));
  for (const auto& p : session.Candidates()) {
    facts.candidates.push_back(std::to_string(p->fileSystem) + "@" + std::to_string(p->start) + "+" +
                               std::to_string(p->totalSectors) + " files " + std::to_string(p->fileMatches) +
                               " folders " + std::to_string(p->folderMatches));
  }
  facts.bad = session.BadSectors().Ranges();
  ResultTree tree = BuildResultTree(session, SuggestedCandidates(session));
  if (tree.root) {
    for (const auto& [path, node] : test::TreePaths(tree.root.get())) {
      facts.files[path] = node->GetProperties() ? node->GetProperties()->GetSize() : 0;
    }
  }
  return facts;
}

TEST(ImagedSource, ScansFromItsMapAsTheFailingSourceScans) {
  if (!FatImage::HaveTools()) GTEST_SKIP() << "mkfs.fat and mtools are needed";
  TempDir dir;
  FatImage fat(dir, "vol.img", 32, 40 * 1024);
  ASSERT_TRUE(fat.ok());
  fat.MakeDir("DOCS");
  fat.AddFile("DOCS/report.txt", FatImage::Bytes(300000, 1));
  fat.AddFile("photo.bin", FatImage::Bytes(700000, 2));
  const std::string disk = test::ReadFile(fat.WithMbr("disk.img", 2048));
  const std::string& bytes = disk;

  // The failing source: a few bad sectors inside the files' data and one in
  // the first FAT.
  auto failing = [&] {
    auto dev = std::make_unique<CMemoryStorageDev>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    for (uint64_t s : {2048ull + 32 + 10, 30000ull, 30001ull, 45000ull}) dev->MarkBad(s);
    return dev;
  };
  auto source = failing();
  ImagingOptions options;
  options.slowReadSeconds = 0;
  const ImagingResult copied = CopyToImage(*source, dir.File("copy.img"), dir.File("copy.map"), options, nullptr);
  ASSERT_EQ(copied.outcome, ImagingOutcome::kFinished) << copied.error;
  EXPECT_EQ(copied.progress.badBytes, 4u * 512);

  OpenedSource image = OpenSource(dir.File("copy.img"));
  ASSERT_TRUE(image) << image.error;
  std::string error;
  ASSERT_TRUE(AttachRescueMap(image, dir.File("copy.map"), &error)) << error;
  EXPECT_EQ(image.knownBad.SectorCount(), 4u);

  auto again = failing();
  ScanFacts fromDevice = Scan(*again, CBadSectorMap());
  const ScanFacts fromImage = Scan(*image.device, image.knownBad);
  ASSERT_FALSE(fromDevice.candidates.empty());
  EXPECT_EQ(fromImage.candidates, fromDevice.candidates);
  EXPECT_EQ(fromImage.bad, fromDevice.bad);
  EXPECT_EQ(fromImage.files, fromDevice.files);
  EXPECT_EQ(fromDevice.files["1 FAT32/DOCS/report.txt"], 300000u);
  EXPECT_EQ(fromDevice.files["1 FAT32/photo.bin"], 700000u);

  // A map is refused for what is not an image file, and a damaged one is named.
  test::WriteFile(dir.File("damaged.map"), "0x0 + 1\n0x0 0x200 +\n0x0 0x200 +\n");
  OpenedSource other = OpenSource(dir.File("copy.img"));
  EXPECT_FALSE(AttachRescueMap(other, dir.File("damaged.map"), &error));
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;
}

}  // namespace
}  // namespace zida
