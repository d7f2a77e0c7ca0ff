/*
 * Tests BuildRawTree, which turns a CRawFileSet of carved records into a node tree. The tree has a
 * "Raw Files" directory root, one folder per file type, and FILEnnn entries that each carry one
 * sector run. The helpers insert bare records and walk the first-child and next-sibling links, so
 * each position checked is the listed order. The tests cover names, runs and statistics,
 * subfolders for large types, filtering by used sectors and chosen types, progress and cancel
 * through the callback, and a null tree when the signature scan is off.
 */
#include "raw/RawTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CarveSupport.h"
#include "catalogue/ClusterUse.h"
#include "catalogue/SearchController.h"
#include "core/Text.h"

namespace zida {
namespace {


// Copies exactly GetNameLength characters from the name pointer, then converts them to UTF-8 so
// they compare with plain string literals.
std::string Name(const CFileNode* n) {
  return ToUtf8(std::u16string(n->GetProperties()->GetName(), n->GetProperties()->GetNameLength()));
}

std::vector<CFileNode*> Children(const CFileNode* n) {
  std::vector<CFileNode*> out;
  for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) out.push_back(c);
  return out;
}

std::vector<std::string> ChildNames(const CFileNode* n) {
  std::vector<std::string> out;
  for (CFileNode* c : Children(n)) out.push_back(Name(c));
  return out;
}

// Fails the test if Insert answers null; being a void helper, the ASSERT returns from this helper
// only.
void AddRecord(CRawFileSet& set, uint64_t sector, uint32_t type, uint64_t size) {
  auto r = std::make_unique<CRawFileInfo>();
  r->startSector = sector;
  r->typeId = type;
  r->size = size;
  ASSERT_NE(set.Insert(std::move(r)), nullptr);
}

class RawTreeTest : public ::testing::Test {};

TEST_F(RawTreeTest, RootTypeFoldersAndFilesCarryTheirNamesRunsAndBits) {
  CRawFileSet set;
  // PNG is inserted first but lies at the highest sector, so the JPEG folder coming first shows
  // folders follow sector order, not insertion order.
  AddRecord(set, 5000, 46, 1025);   // PNG
  AddRecord(set, 100, 32, 512);     // JPEG
  AddRecord(set, 200, 32, 513);
  AddRecord(set, 300, 32, 0);       // no size: never listed
  AddRecord(set, 400, 17, 100);     // cursor: not a type of the table
  AddRecord(set, 500, 0, 100);      // a TIFF no raw-image analyser could type
  auto root = BuildRawTree(nullptr, &set, nullptr, nullptr, false);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Name(root.get()), "Raw Files");
  EXPECT_EQ(root->GetProperties()->GetAttributes(), kAttrDirectory);
  EXPECT_EQ(root->GetProperties()->GetState(), kStateRaw);
  EXPECT_EQ(root->GetFileSystemType(), static_cast<uint32_t>(kFsRaw));
  // Preset to values the call must overwrite, so both outputs are proved written.
  uint64_t start = 99;
  uint32_t perCluster = 0;
  root->GetVolumeLocation(start, perCluster);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(perCluster, 1u);

  // Folders in the order their first file came, files in start-sector order.
  ASSERT_EQ(ChildNames(root.get()),
            (std::vector<std::string>{"JPEG Graphics file(.jpg.jpeg)", "Portable Network Graphic file(.png)"}));
  CFileNode* jpegs = Children(root.get())[0];
  EXPECT_EQ(jpegs->GetProperties()->GetState(), kStateRaw);
  ASSERT_EQ(ChildNames(jpegs), (std::vector<std::string>{"FILE001.JPG", "FILE002.JPG"}));
  const IFileProperties* second = Children(jpegs)[1]->GetProperties();
  EXPECT_EQ(second->GetSize(), 513u);
  EXPECT_EQ(second->GetAttributes(), kAttrArchive);
  EXPECT_EQ(second->GetState(), 0);
  EXPECT_EQ(second->GetValidMask(), kValidRawEntry);
  // Preset to 1 so the zero below proves the raw entry reports no modification time.
  uint64_t t = 1;
  second->GetModificationTime(t);
  EXPECT_EQ(t, 0u);
  ASSERT_NE(second->GetDataRunList(), nullptr);
  ASSERT_EQ(second->GetDataRunList()->RunCount(), 1u);
  // Run lengths are in whole 512-byte sectors, rounded up: 513 bytes need 2 sectors, and 1025
  // bytes need 3.
  EXPECT_EQ(second->GetDataRunList()->RunAt(0), (DataRun{200, 2}));
  CFileNode* png = Children(root.get())[1];
  EXPECT_EQ(Children(png)[0]->GetProperties()->GetDataRunList()->RunAt(0), (DataRun{5000, 3}));

  NodeStatistics stats;
  root->GetStatistics(stats);
  // Only three files count: the zero-size record, the type 17 record and the type 0 record are all
  // left out of the tree.
  EXPECT_EQ(stats.files, 3u);
  EXPECT_EQ(stats.totalSize, 512u + 513u + 1025u);
}

TEST_F(RawTreeTest, TypesWithMoreThan300FilesGetSubfoldersOf300) {
  struct Case {
    uint32_t files;
    std::vector<std::string> folders;  // empty: the files sit in the type folder
  };
  // The boundary cases: 299 files stay flat, exactly 300 still get one "1-300" folder, and 725 end
  // in a partial "601-725".
  const Case cases[] = {
      {299, {}},
      {300, {"1-300"}},
      {301, {"1-300", "301-301"}},
      {725, {"1-300", "301-600", "601-725"}},
  };
  for (const Case& c : cases) {
    CRawFileSet set;
    // Ascending sectors make the FILEnnn numbering follow the loop index.
    for (uint32_t i = 0; i < c.files; ++i) AddRecord(set, 10 + i, 27, 10);
    auto root = BuildRawTree(nullptr, &set, nullptr, nullptr, false);
    ASSERT_NE(root, nullptr);
    CFileNode* gifs = root->GetFirstChild();
    ASSERT_NE(gifs, nullptr);
    if (c.folders.empty()) {
      EXPECT_EQ(Children(gifs).size(), c.files);
      EXPECT_EQ(Name(Children(gifs).back()), "FILE299.GIF");
      continue;
    }
    EXPECT_EQ(ChildNames(gifs), c.folders) << c.files;
    uint32_t seen = 0;
    for (CFileNode* sub : Children(gifs)) {
      EXPECT_TRUE(sub->IsFolder());
      const auto names = ChildNames(sub);
      ASSERT_FALSE(names.empty()) << "no subfolder is empty";
      char first[16];
      // Numbering runs on across subfolders, so with 725 files the second folder opens with
      // FILE301.GIF.
      std::snprintf(first, sizeof first, "FILE%03u.GIF", seen + 1);
      EXPECT_EQ(names.front(), first);
      seen += static_cast<uint32_t>(names.size());
    }
    EXPECT_EQ(seen, c.files);
  }
}

// Reports every sector below end_ as used by a file of the volume and every other sector as free.
class SectorsBelow : public IIsClusterUsed {
 public:
  explicit SectorsBelow(uint64_t end) : end_(end) {}
  int IsClusterUsed(uint64_t sector) override { return sector < end_ ? 1 : 0; }

 private:
  uint64_t end_;
};

// Records the stage text and range, sums Step deltas and counts resets. A nonzero cancelAfter
// answers kBuildCancelled once the summed steps reach it; zero never cancels.
class CountingCallback : public IDIRBuildCallback {
 public:
  int BeginStage(std::u16string_view text, uint32_t range) override {
    stage = ToUtf8(std::u16string(text));
    this->range = range;
    return kBuildContinue;
  }
  int Step(uint32_t delta) override {
    steps += delta;
    return cancelAfter && steps >= cancelAfter ? kBuildCancelled : kBuildContinue;
  }
  int SetPosition(uint32_t) override { return kBuildContinue; }
  int ResetProgress() override {
    ++resets;
    return kBuildContinue;
  }
  int Poll() override { return kBuildContinue; }
  std::u16string LoadText(uint32_t) override { return {}; }

  std::string stage;
  uint32_t range = 0, steps = 0, resets = 0, cancelAfter = 0;
};

TEST_F(RawTreeTest, ClusterUseTypeChoiceAndProgress) {
  CRawFileSet set;
  // Ten 600-byte records at sectors 0, 50, ..., 450. Odd ones are JPEG (32) and even ones PNG
  // (46), so the JPEGs lie at 50, 150, 250, 350 and 450.
  for (uint64_t s = 0; s < 10; ++s) AddRecord(set, s * 50, s % 2 ? 32 : 46, 600);
  set.Settings().chosenTypes = {32};  // only JPEG
  SectorsBelow used(200);         // sectors 0, 50, 100, 150 are in files of the volume
  CountingCallback cb;
  auto root = BuildRawTree(nullptr, &set, &used, &cb, true);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(cb.stage, "Dispose RAW files...");
  EXPECT_EQ(cb.range, 6u);  // records outside used clusters, whatever their type
  EXPECT_EQ(cb.steps, 3u);  // JPEGs at 250, 350, 450
  EXPECT_EQ(cb.resets, 1u);
  ASSERT_EQ(Children(root.get()).size(), 1u);
  std::vector<uint64_t> starts;
  for (CFileNode* f : Children(root->GetFirstChild())) {
    starts.push_back(f->GetProperties()->GetDataRunList()->RunAt(0).start);
  }
  EXPECT_EQ(starts, (std::vector<uint64_t>{250, 350, 450}));

  CountingCallback cancelling;
  // Cancelling after the second step keeps the two JPEGs already placed, and a root is still
  // returned.
  cancelling.cancelAfter = 2;
  root = BuildRawTree(nullptr, &set, &used, &cancelling, false);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Children(root->GetFirstChild()).size(), 2u);

  // Nothing passes: the root alone.
  set.Settings().chosenTypes = {8};
  // No record has type 8, so every record is filtered out.
  root = BuildRawTree(nullptr, &set, nullptr, nullptr, false);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetFirstChild(), nullptr);

  set.Settings().signatureScan = false;
  // With the signature scan off, no tree is built at all, not even an empty root.
  EXPECT_EQ(BuildRawTree(nullptr, &set, nullptr, nullptr, false), nullptr);
}

}  // namespace
}  // namespace zida
