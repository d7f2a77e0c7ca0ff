/*
 * Tests BuildPartitionTrees and RemoveEmptyFiles. For each found partition, the builder uses the
 * first controller in list order that accepts its file system and places the resulting volume node
 * under a node named "Root". It runs the FAT32 hook on FAT32 volumes, drops empty files and
 * recounts totals. FakeController records each build index, can run code in the middle of a build
 * or return nothing, and builds a small fixed tree, which lets the tests check ordering,
 * cancelling and empty results.
 */
#include "catalogue/TreeBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/BuildProgress.h"
#include "core/Text.h"
#include "partition/SearchedPartitionInfo.h"

namespace zida {
namespace {

// Creates a child with the given name, attributes and size and returns it, so folders can be
// nested.
CFileNode* Add(CFileNode* parent, const std::u16string& name, uint64_t size, uint16_t attributes = 0) {
  auto* node = new CFileNode;
  auto properties = std::make_unique<CMyFileProperties>(name, attributes);
  properties->SetSize(size);
  node->SetProperties(std::move(properties));
  parent->AppendChild(node);
  return node;
}

// Collects the names of a folder's children as UTF-8, in sibling order.
std::vector<std::string> ChildNames(const CFileNode* folder) {
  std::vector<std::string> names;
  for (const CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) {
    names.push_back(ToUtf8(c->GetProperties()->GetName()));
  }
  return names;
}

// A controller that accepts some types and builds "<index + 1> <tag>" with
// one file of 10 bytes and one empty file; `during` runs inside each build.
class FakeController : public IFileSystemSearchController {
 public:
  FakeController(std::string tag, std::set<uint32_t> accepts) : tag_(std::move(tag)), accepts_(std::move(accepts)) {}

  void SetDevice(IStorageDev*) override {}
  void SetChunkSectors(uint32_t) override {}
  int SearchSectors(uint64_t, uint64_t, const ScanBlock&, ScanStatistics&) override { return 1; }
  void GetFoundPartitions(std::vector<CSearchedPartitionInfo*>&) override {}
  void SetRawFileSet(CRawFileSet*) override {}
  int GetKind() override { return kControllerFat; }
  int AcceptsPartition(uint32_t type) override { return accepts_.count(type) ? 1 : 0; }

  // BeginStage is called before during runs, so a hook sees a stage already started; with
  // returnNothing set, the index is still recorded.
  std::unique_ptr<CFileNode> BuildDirectoryTree(CSearchedPartitionInfo* partition, IStorageDev*, uint32_t index,
                                                uint32_t, uint32_t, IDIRBuildCallback* callback) override {
    builds.push_back(index);
    callback->BeginStage(u"building", 2);
    if (during) during(callback);
    if (returnNothing) return nullptr;
    auto volume = std::make_unique<CFileSystemNode>();
    volume->SetFileSystemType(static_cast<uint32_t>(partition->fileSystem));
    // The volume name is index + 1 followed by the tag, for example index 2 with tag "FAT" gives
    // "3 FAT".
    volume->SetProperties(std::make_unique<CMyFileProperties>(ToUtf16(std::to_string(index + 1) + " " + tag_)));
    CFileNode* dir = Add(volume.get(), u"dir", 0, kAttrDirectory);
    Add(dir, u"data", 10);
    Add(dir, u"empty", 0);
    return volume;
  }

  std::vector<uint32_t> builds;
  std::function<void(IDIRBuildCallback*)> during;
  bool returnNothing = false;

 private:
  std::string tag_;
  std::set<uint32_t> accepts_;
};

struct Partitions {
  std::vector<std::unique_ptr<CSearchedPartitionInfo>> owned;
  std::vector<CSearchedPartitionInfo*> list;
  // owned keeps each partition alive for the test, and list holds the raw pointers that
  // BuildPartitionTrees takes, in the same order.
  explicit Partitions(std::initializer_list<FileSystemType> types) {
    for (FileSystemType t : types) {
      owned.push_back(std::make_unique<CSearchedPartitionInfo>());
      owned.back()->fileSystem = t;
      list.push_back(owned.back().get());
    }
  }
};

TEST(PartitionTrees, BuildsInListOrderWithTheFirstAcceptingController) {
  FakeController ntfs("NTFS", {kFsNtfs});
  FakeController fat("FAT", {kFsFat12, kFsFat16, kFsFat32});
  FakeController fatToo("FAT-late", {kFsFat32});
  Partitions partitions{kFsNtfs, kFsBitLocker, kFsFat32, kFsFat16};
  std::vector<uint32_t> fat32Volumes;
  PartitionTreeHooks hooks;
  hooks.addFat32Alternatives = [&](CFileSystemNode& volume, CSearchedPartitionInfo& partition) {
    EXPECT_EQ(partition.fileSystem, kFsFat32);
    Add(&volume, u"photo#2.jpg", 5);
    fat32Volumes.push_back(volume.GetFileSystemType());
  };
  std::vector<uint32_t> callbackIndexes;
  hooks.makeCallback = [&](CSearchedPartitionInfo&, uint32_t index) {
    callbackIndexes.push_back(index);
    return std::make_unique<CDIRBuildCallback>();
  };

  // NTFS at index 0 goes to ntfs, BitLocker at 1 has no controller, FAT32 at 2 and FAT16 at 3 both
  // go to fat because it is listed before fatToo; makeCallback is still called for BitLocker.
  PartitionTreesResult result = BuildPartitionTrees(partitions.list, {&ntfs, &fat, &fatToo}, nullptr, hooks);
  ASSERT_NE(result.root, nullptr);
  EXPECT_FALSE(result.cancelled);
  // BitLocker has no controller and yields no node, but still takes index 1.
  EXPECT_EQ(ChildNames(result.root.get()), (std::vector<std::string>{"1 NTFS", "3 FAT", "4 FAT"}));
  EXPECT_EQ(ntfs.builds, std::vector<uint32_t>{0});
  EXPECT_EQ(fat.builds, (std::vector<uint32_t>{2, 3}));
  EXPECT_TRUE(fatToo.builds.empty());
  EXPECT_EQ(callbackIndexes, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(fat32Volumes, std::vector<uint32_t>{kFsFat32});
  EXPECT_EQ(ToUtf8(result.root->GetProperties()->GetName()), "Root");

  // Empty files are gone; the totals count what is left, the alternative included.
  const CFileNode* ntfsDir = result.root->GetFirstChild()->GetFirstChild();
  EXPECT_EQ(ChildNames(ntfsDir), std::vector<std::string>{"data"});
  NodeStatistics rootTotals, volumeTotals;
  result.root->GetStatistics(rootTotals);
  EXPECT_EQ(rootTotals.files, 4u);
  // Three volumes keep one 10-byte "data" file each, and the FAT32 alternative adds 5 bytes: 30 +
  // 5 = 35 bytes in 4 files.
  EXPECT_EQ(rootTotals.totalSize, 35u);
  static_cast<CFileSystemNode*>(result.root->GetFirstChild())->GetStatistics(volumeTotals);
  // The first volume, NTFS, counts only its own "data" file, since the alternative was added to
  // the FAT32 volume.
  EXPECT_EQ(volumeTotals.files, 1u);
}

TEST(PartitionTrees, CancellingTheSecondBuildDiscardsTheFirstToo) {
  FakeController ntfs("NTFS", {kFsNtfs});
  int builds = 0;
  std::vector<CDIRBuildCallback*> callbacks;
  PartitionTreeHooks hooks;
  hooks.makeCallback = [&](CSearchedPartitionInfo&, uint32_t) {
    auto callback = std::make_unique<CDIRBuildCallback>();
    callbacks.push_back(callback.get());
    return callback;
  };
  // The user presses Cancel while the second partition is built; the engine
  // still hands back what it had.
  ntfs.during = [&](IDIRBuildCallback*) {
    // Cancel is requested on the newest callback during the second build, so the whole result is
    // discarded even though the first volume was complete.
    if (++builds == 2) callbacks.back()->RequestCancel();
  };
  Partitions partitions{kFsNtfs, kFsNtfs, kFsNtfs};
  PartitionTreesResult result = BuildPartitionTrees(partitions.list, {&ntfs}, nullptr, hooks);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.root, nullptr);
  EXPECT_EQ(ntfs.builds, (std::vector<uint32_t>{0, 1}));  // the third is never started
}

TEST(PartitionTrees, NothingBuiltMeansNoRoot) {
  FakeController empty("NTFS", {kFsNtfs});
  empty.returnNothing = true;
  Partitions partitions{kFsNtfs, kFsBitLocker};
  // No hooks are passed; the NTFS build returns nothing and BitLocker has no controller, so no
  // volume exists and root is null without a cancel.
  PartitionTreesResult result = BuildPartitionTrees(partitions.list, {&empty}, nullptr);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.root, nullptr);

  // A volume holding only empty files ends up with no files, but the volume stays.
  FakeController fat("FAT", {kFsFat16});
  Partitions one{kFsFat16};
  result = BuildPartitionTrees(one.list, {&fat}, nullptr);
  ASSERT_NE(result.root, nullptr);
  EXPECT_EQ(ChildNames(result.root.get()), std::vector<std::string>{"1 FAT"});
}

TEST(RemoveEmptyFiles, DescendsThroughFoldersOnly) {
  auto root = BuildRootFileNode();
  Add(root.get(), u"zero", 0);
  Add(root.get(), u"kept", 1);
  CFileNode* dir = Add(root.get(), u"dir", 0, kAttrDirectory);
  CFileNode* deep = Add(dir, u"deep", 0, kAttrDirectory);
  Add(deep, u"a", 0);
  Add(deep, u"b", 0);
  Add(deep, u"c", 3);
  Add(deep, u"d", 0);  // the tail: appending afterwards must still work
  CFileNode* file = Add(root.get(), u"file-with-streams", 9);
  Add(file, u"stream", 0);  // below a file: not visited

  // Removes "zero", "a", "b" and "d", four files; the folders "dir" and "deep" stay despite size
  // 0, and "stream" under a file is never visited.
  EXPECT_EQ(RemoveEmptyFiles(root.get()), 4u);
  EXPECT_EQ(ChildNames(root.get()), (std::vector<std::string>{"kept", "dir", "file-with-streams"}));
  EXPECT_EQ(ChildNames(deep), std::vector<std::string>{"c"});
  Add(deep, u"e", 1);
  // "e" is appended after "c", so the folder's end was updated when "d" was removed.
  EXPECT_EQ(ChildNames(deep), (std::vector<std::string>{"c", "e"}));
  EXPECT_EQ(ChildNames(file), std::vector<std::string>{"stream"});
}

}  // namespace
}  // namespace zida
