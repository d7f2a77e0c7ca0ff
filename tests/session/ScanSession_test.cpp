// The one scan-to-save path both front ends use: a session's scan with its own
// settings, the result tree, and the recovery of what is checked.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "catalogue/BuildProgress.h"
#include "catalogue/FileNode.h"
#include "core/Text.h"
#include "fixtures/FatImage.h"
#include "fixtures/NtfsImage.h"
#include "storage/MemoryStorageDev.h"
#include "fixtures/TestSupport.h"
#include "raw/FileTypeTable.h"
#include "session/ScanSession.h"
#include "storage/ImageFileDev.h"

namespace zida {
namespace {

using test::FatImage;
using test::TempDir;

// A PDF at sector 100 and a WAV at sector 300 on a disk of zeros.
struct TwoFiles {
  TwoFiles() : disk(1000) {
    pdf = test::ReadFile(test::TestDataDir() + "/formats/clamav-testfiles/clam.pdf");
    wav = test::ReadFile(test::TestDataDir() + "/formats/cpython-testsuite/pluck-pcm16.wav");
    disk.Write(100, pdf.data(), pdf.size());
    disk.Write(300, wav.data(), wav.size());
  }
  CMemoryStorageDev disk;
  std::string pdf, wav;
};

class CancelAt : public CIntelligentSearchCallbackBase {
 public:
  explicit CancelAt(int asks) : left_(asks) {}
  int IsScanCancelled() override {
    if (--left_ < 0) Cancel();
    return CIntelligentSearchCallbackBase::IsScanCancelled();
  }
  void OnScanProgress(uint64_t) override {}
  void OnScanBegin(uint64_t, uint64_t) override {}

 private:
  std::atomic<int> left_;
};

TEST(ScanSession, EachSessionScansWithItsOwnSettingsEvenSideBySide) {
  TwoFiles files;
  ASSERT_FALSE(files.pdf.empty());
  ASSERT_FALSE(files.wav.empty());
  const uint32_t pdf = TypeOfExtension(u"pdf"), wav = TypeOfExtension(u"wav");
  RawScanSettings onlyPdf = DefaultRawScanSettings(), onlyWav = DefaultRawScanSettings();
  onlyPdf.chosenTypes = {pdf};
  onlyWav.chosenTypes = {wav};
  CScanSession a(&files.disk, onlyPdf), b(&files.disk, onlyWav);
  std::promise<bool> aDone, bDone;
  ASSERT_TRUE(a.Start(nullptr, [&](bool ran) { aDone.set_value(ran); }));
  ASSERT_TRUE(b.Start(nullptr, [&](bool ran) { bDone.set_value(ran); }));
  // Asked again while the first scan may not have begun: refused, not a second thread.
  EXPECT_FALSE(a.Start(nullptr));
  EXPECT_TRUE(aDone.get_future().get());
  EXPECT_TRUE(bDone.get_future().get());
  a.Wait();
  b.Wait();

  EXPECT_TRUE(a.Candidates().empty());
  ASSERT_NE(a.RawFiles().Find(100), nullptr);
  EXPECT_EQ(a.RawFiles().Find(100)->typeId, pdf);
  EXPECT_EQ(a.RawFiles().Find(300), nullptr);
  ASSERT_NE(b.RawFiles().Find(300), nullptr);
  EXPECT_EQ(b.RawFiles().Find(300)->size, files.wav.size());
  EXPECT_EQ(b.RawFiles().Find(100), nullptr);
  EXPECT_EQ(a.ListedRawFiles(), 1u);
  EXPECT_EQ(b.ListedRawFiles(), 1u);

  // No partition: the carved files alone, under Root.
  ResultTree tree = BuildResultTree(b, {});
  EXPECT_TRUE(tree.signatureOnly);
  ASSERT_NE(tree.root, nullptr);
  const auto paths = test::TreePaths(tree.root.get());
  ASSERT_EQ(paths.count("Raw Files/" + ToUtf8(DescriptionOfType(wav)) + "/FILE001.WAV") +
                paths.count("Raw Files/" + ToUtf8(DescriptionOfType(wav)) + "/FILE001.wav"),
            1u);

  // A session scans once.
  EXPECT_FALSE(a.Run(nullptr));
  EXPECT_FALSE(a.Start(nullptr));
}

TEST(ScanSession, CancelIsReportedAndASessionGoingAwayStopsItsScan) {
  TwoFiles files;
  {
    CScanSession session(&files.disk);
    CancelAt cancel(0);
    ASSERT_TRUE(session.Run(&cancel));
    EXPECT_TRUE(session.Cancelled());
    EXPECT_EQ(session.RawFiles().Count(), 0u);
  }
  {
    CScanSession session(&files.disk, [] {
      RawScanSettings s = DefaultRawScanSettings();
      s.signatureScan = false;
      return s;
    }());
    ASSERT_TRUE(session.Run(nullptr));
    EXPECT_FALSE(session.Cancelled());
    EXPECT_EQ(session.RawFiles().Count(), 0u);  // no signature scan
    EXPECT_EQ(BuildResultTree(session, {}).root, nullptr);
  }
  // Four TiB of zeros would take hours; the destructor must stop it at once.
  CMemoryStorageDev huge(uint64_t{1} << 33);
  auto session = std::make_unique<CScanSession>(&huge);
  ASSERT_TRUE(session->Start(nullptr));
  session.reset();
}

TEST(ScanSession, BuildsTheSuggestedCandidatesAndRecoversThemByteExact) {
  ASSERT_TRUE(FatImage::HaveTools());
  TempDir dir;
  FatImage fat(dir, "vol.img", 16, 32768, {"-n", "SESSION"});
  ASSERT_TRUE(fat.ok());
  const std::string a = FatImage::Bytes(70000, 1), b = FatImage::Bytes(5000, 2);
  fat.MakeDir("DOCS");
  fat.AddFile("DOCS/report.bin", a);
  fat.AddFile("notes.bin", b);
  const std::string disk = fat.WithMbr("disk.img", 2048);

  CImageFileDev device(disk);
  ASSERT_TRUE(device.IsOpen());
  CScanSession session(&device);
  ASSERT_TRUE(session.Run(nullptr));
  const std::vector<CSearchedPartitionInfo*> chosen = SuggestedCandidates(session);
  ASSERT_FALSE(chosen.empty());
  EXPECT_LE(chosen.size(), ListedCandidates(session).size());

  ResultTree tree = BuildResultTree(session, chosen);
  ASSERT_NE(tree.root, nullptr);
  EXPECT_FALSE(tree.signatureOnly);
  WalkStatistics(tree.root.get(), kChecked);

  const std::string out = dir.File("out");
  RecoverTreeOptions options;
  const RecoverCheck check = CheckRecovery(*tree.root, out, options);
  ASSERT_TRUE(check.check.Go());
  const RecoverTreeResult saved = RecoverTree(device, *tree.root, out, nullptr);
  EXPECT_EQ(saved.createError, 0);
  EXPECT_FALSE(saved.cancelled);
  EXPECT_EQ(saved.summary.filesFailed, 0u);
  EXPECT_EQ(test::ReadFile(out + "/1 FAT16/DOCS/report.bin"), a);
  EXPECT_EQ(test::ReadFile(out + "/1 FAT16/notes.bin"), b);
}

// Broken or hostile disks must not fill memory: past its cap the carved-file
// set keeps what it has, and so does a tree build; both say so.
TEST(ScanSession, CapsKeepTheFirstCarvedFilesAndTreeEntriesAndSaySo) {
  ZIDA_REQUIRE_TESTDATA();
  TwoFiles files;
  RawScanSettings settings = DefaultRawScanSettings();
  settings.maxCarvedFiles = 1;
  CScanSession carved(&files.disk, settings);
  ASSERT_TRUE(carved.Run(nullptr));
  EXPECT_EQ(carved.RawFiles().Count(), 1u);
  EXPECT_NE(carved.RawFiles().Find(100), nullptr);  // the first one found
  EXPECT_GE(carved.CarvedFilesOverCap(), 1u);

  // A build with room for one entry: one carved file, and the flag.
  auto capped = [](uint64_t limit) {
    return [limit]() -> std::unique_ptr<IDIRBuildCallback> {
      auto callback = std::make_unique<CDIRBuildCallback>();
      callback->SetNodeLimit(limit);
      return callback;
    };
  };
  CScanSession both(&files.disk);
  ASSERT_TRUE(both.Run(nullptr));
  EXPECT_EQ(both.CarvedFilesOverCap(), 0u);
  ResultTree tree = BuildResultTree(both, {}, capped(1));
  ASSERT_NE(tree.root, nullptr);
  EXPECT_TRUE(tree.nodeCapReached);
  EXPECT_EQ(WalkStatistics(tree.root.get()).files, 1u);
  tree = BuildResultTree(both, {});
  EXPECT_FALSE(tree.nodeCapReached);
  EXPECT_EQ(WalkStatistics(tree.root.get()).files, 2u);

  // A FAT volume of nine entries built with room for five: the first five
  // read, in directory order.
  ASSERT_TRUE(FatImage::HaveTools());
  TempDir dir;
  FatImage fat(dir, "vol.img", 16, 32768);
  fat.MakeDir("DOCS");
  for (int i = 0; i < 4; ++i) fat.AddFile("DOCS/d" + std::to_string(i) + ".bin", FatImage::Bytes(600, i));
  for (int i = 0; i < 4; ++i) fat.AddFile("f" + std::to_string(i) + ".bin", FatImage::Bytes(600, 10 + i));
  ASSERT_TRUE(fat.ok());
  CImageFileDev device(fat.path());
  RawScanSettings noRaw = DefaultRawScanSettings();
  noRaw.signatureScan = false;
  CScanSession session(&device, noRaw);
  ASSERT_TRUE(session.Run(nullptr));
  const std::vector<CSearchedPartitionInfo*> chosen = SuggestedCandidates(session);
  ASSERT_EQ(chosen.size(), 1u);
  auto entries = [](const ResultTree& t) {
    size_t n = 0;
    WalkTreePaths(*t.root, [&](CFileNode&, const std::string&) { return ++n, true; });
    return n - 2;  // the volume node and its "LOST DIR"
  };
  tree = BuildResultTree(session, chosen);
  ASSERT_NE(tree.root, nullptr);
  EXPECT_FALSE(tree.nodeCapReached);
  EXPECT_EQ(entries(tree), 9u);
  tree = BuildResultTree(session, chosen, capped(5));
  ASSERT_NE(tree.root, nullptr);
  EXPECT_TRUE(tree.nodeCapReached);
  EXPECT_EQ(entries(tree), 5u);

  // NTFS: the records collected up to the cap.
  if (const std::string missing = test::NtfsToolsMissing(); !missing.empty()) GTEST_FAIL() << missing;
  test::NtfsVolumeImage ntfs(dir.File("ntfs.img"), 16 << 20);
  ASSERT_TRUE(ntfs.ok()) << ntfs.error();
  ASSERT_TRUE(ntfs.Mount()) << ntfs.error();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(ntfs.Write("n" + std::to_string(i) + ".bin", FatImage::Bytes(600, 20 + i)));
  ASSERT_TRUE(ntfs.Unmount());
  CImageFileDev ntfsDevice(ntfs.path());
  CScanSession ntfsSession(&ntfsDevice, noRaw);
  ASSERT_TRUE(ntfsSession.Run(nullptr));
  const std::vector<CSearchedPartitionInfo*> ntfsChosen = SuggestedCandidates(ntfsSession);
  ASSERT_EQ(ntfsChosen.size(), 1u);
  tree = BuildResultTree(ntfsSession, ntfsChosen);
  ASSERT_NE(tree.root, nullptr);
  EXPECT_FALSE(tree.nodeCapReached);
  EXPECT_GE(WalkStatistics(tree.root.get()).files, 8u);
  tree = BuildResultTree(ntfsSession, ntfsChosen, capped(3));
  ASSERT_NE(tree.root, nullptr);
  EXPECT_TRUE(tree.nodeCapReached);
  EXPECT_LE(WalkStatistics(tree.root.get()).files, 3u);
}

}  // namespace
}  // namespace zida
