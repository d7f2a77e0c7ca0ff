/*
 * Checks the catalogue tree: nodes linked into parent and sibling lists, properties attached to
 * each node, volume data looked up from the nearest volume ancestor, tri-state check marks with
 * checked totals kept on the root and volume nodes, and path walking. MakeFile and MakeFolder
 * build small trees by hand. Fixtures set check states to match their children, then call
 * RecountStatistics so the totals start right. The deep-tree cases show that walking, counting,
 * checking and deleting run as loops, and that the path walk keeps one path at a time.
 */
#include "catalogue/FileNode.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/Text.h"

#ifdef __SANITIZE_ADDRESS__
// Under AddressSanitizer, heap use is read from the sanitizer's own counter rather than from
// mallinfo2.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zida {
namespace {

// The parent takes the new node into its child list, and deleting an ancestor frees it. The
// returned pointer is only for later checks.
CFileNode* MakeFile(CFileNode* parent, const char16_t* name, uint64_t size, uint16_t attributes = 0,
                    uint8_t check = kUnchecked) {
  auto* node = new CFileNode;
  auto properties = std::make_unique<CMyFileProperties>(name, attributes);
  properties->SetSize(size);
  properties->SetCheckState(check);
  node->SetProperties(std::move(properties));
  parent->AppendChild(node);
  return node;
}

// A folder is a node with size 0 and kAttrDirectory, which keeps it out of the file counts.
CFileNode* MakeFolder(CFileNode* parent, const char16_t* name, uint8_t check = kUnchecked) {
  return MakeFile(parent, name, 0, kAttrDirectory, check);
}

// Follows first child, then next sibling until null, so names come back in list order.
std::vector<std::u16string> ChildNames(const CFileNode* folder) {
  std::vector<std::u16string> names;
  for (const CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) {
    names.emplace_back(c->GetProperties()->GetName());
  }
  return names;
}

// A folder with nothing but its check state, so that millions of them stay small.
class BareFolder : public IFileProperties {
 public:
  uint32_t GetNameLength() const override { return 0; }
  const char16_t* GetName() const override { return u""; }
  uint64_t GetSize() const override { return 0; }
  uint16_t GetAttributes() const override { return kAttrDirectory; }
  void GetCreationTime(uint64_t& t) const override { t = 0; }
  void GetModificationTime(uint64_t& t) const override { t = 0; }
  void GetAccessTime(uint64_t& t) const override { t = 0; }
  uint16_t GetState() const override { return 0; }
  uint8_t GetCheckState() const override { return check_; }
  void SetCheckState(uint8_t s) override { check_ = s; }
  IDataRunList* GetDataRunList() const override { return nullptr; }
  uint32_t GetValidMask() const override { return kValidFileSystemEntry; }
  uint8_t GetMark() const override { return 0; }
  uint8_t SetMark(uint8_t) override { return 0; }

 private:
  // The check state is the only thing a BareFolder stores, which keeps a million-level chain
  // cheap.
  uint8_t check_ = kUnchecked;
};

TEST(FileNode, DeepChainsAreWalkedAndDeletedWithoutRecursion) {
  auto root = BuildRootFileNode();
  CFileNode* tip = root.get();
  for (int i = 0; i < 1'000'000; ++i) {
    auto* n = new CFileNode;
    n->SetProperties(new BareFolder);
    tip->AppendChild(n);
    tip = n;
  }
  // The leaf is the only non-folder in the chain, so the recount must find exactly one file.
  MakeFile(tip, u"leaf", 7);

  // Walking up from the bottom is a loop too.
  uint64_t start = 99;
  uint32_t spc = 99;
  // The root from BuildRootFileNode answers with start 0, so the lookup climbs a million levels,
  // finds it and returns 1.
  EXPECT_EQ(tip->GetFirstChild()->GetVolumeLocation(start, spc), 1);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(root->RecountStatistics(), 1);
  NodeStatistics s;
  root->GetStatistics(s);
  EXPECT_EQ(s.files, 1u);
  // With only-this-node false, checking the leaf settles every ancestor. Each folder has one
  // child, so each one becomes checked, up to the root.
  root->SetCheck(tip->GetFirstChild(), false, kChecked);
  EXPECT_EQ(root->GetCheckState(), kChecked);
  // Only the leaf changes here; RepairCheckStates then settles the folders from the inside out,
  // which leaves the root unchecked.
  root->SetCheck(tip->GetFirstChild(), true, kUnchecked);
  RepairCheckStates(root.get());
  EXPECT_EQ(root->GetCheckState(), kUnchecked);
  root.reset();  // would overflow the stack if deletion recursed
}

TEST(FileNode, DeletingALinkedNodeUnlinksItFromItsParent) {
  auto root = BuildRootFileNode();
  MakeFile(root.get(), u"a", 1);
  CFileNode* b = MakeFolder(root.get(), u"b");
  MakeFile(b, u"inside", 1);
  MakeFile(root.get(), u"c", 1);
  // Deleting b unlinks it from root's list and frees its child; a and c stay linked to each other.
  delete b;
  EXPECT_EQ(ChildNames(root.get()), (std::vector<std::u16string>{u"a", u"c"}));
}

TEST(FileNode, PrependingAndAppendingMixKeepEveryChild) {
  CFileSystemNode folder;
  MakeFile(&folder, u"b", 1);  // appended
  auto* a = new CFileNode;
  a->SetProperties(std::make_unique<CMyFileProperties>(u"a", 0));
  // AddChild puts a at the front. The next AppendChild must still land after b, so the end of the
  // list has to survive the prepend.
  folder.AddChild(a);  // prepended
  MakeFile(&folder, u"c", 1);
  EXPECT_EQ(ChildNames(&folder), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  EXPECT_EQ(a->GetParent(), &folder);
}

TEST(FileNode, RemoveChildKeepsTheTailUsable) {
  CFileSystemNode folder;
  CFileNode* a = MakeFile(&folder, u"a", 1);
  CFileNode* b = MakeFile(&folder, u"b", 1);
  CFileNode* c = MakeFile(&folder, u"c", 1);

  CFileNode stranger;
  // A node that is not a child gives 0 and leaves the list untouched.
  EXPECT_EQ(folder.RemoveChild(&stranger), 0);

  // If the last-child link kept pointing at the freed c, appending d below would link it to freed
  // memory.
  EXPECT_EQ(folder.RemoveChild(c), 1);  // the tail: it moves to b
  EXPECT_EQ(c->GetParent(), nullptr);
  EXPECT_EQ(c->GetNextSibling(), nullptr);
  EXPECT_EQ(folder.GetLastChild(), b);
  delete c;
  MakeFile(&folder, u"d", 1);
  EXPECT_EQ(ChildNames(&folder), (std::vector<std::u16string>{u"a", u"b", u"d"}));

  EXPECT_EQ(folder.RemoveChild(b), 1);  // middle
  delete b;
  EXPECT_EQ(folder.RemoveChild(a), 1);  // head
  delete a;
  EXPECT_EQ(ChildNames(&folder), (std::vector<std::u16string>{u"d"}));
  // With one child left, the first and last child are the same node.
  EXPECT_EQ(folder.GetLastChild(), folder.GetFirstChild());
}

TEST(FileNode, VolumeLocationAndTypeComeFromTheNearestVolumeNode) {
  // Nothing above this node carries volume data, so the outputs are zeroed and the lookup returns
  // 0.
  CFileNode orphan;
  CFileNode* lost = MakeFile(&orphan, u"f", 1);
  uint64_t start = 5;
  uint32_t spc = 5;
  EXPECT_EQ(lost->GetVolumeLocation(start, spc), 0);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(spc, 0u);
  EXPECT_EQ(lost->GetFileSystemType(), static_cast<uint32_t>(kFsUnknown));

  auto root = BuildRootFileNode();
  auto* volume = new CFileSystemNode;
  volume->SetVolumeLocation(2048, 8);
  volume->SetFileSystemType(kFsNtfs);
  root->AppendChild(volume);
  CFileNode* folder = MakeFolder(volume, u"dir");
  CFileNode* file = MakeFile(folder, u"f", 1);
  EXPECT_EQ(file->GetVolumeLocation(start, spc), 1);
  EXPECT_EQ(start, 2048u);
  EXPECT_EQ(spc, 8u);
  EXPECT_EQ(file->GetFileSystemType(), static_cast<uint32_t>(kFsNtfs));
  EXPECT_EQ(volume->GetFileSystemType(), static_cast<uint32_t>(kFsNtfs));
  // The type is found by walking up, so the root above the volume still reports unknown.
  EXPECT_EQ(root->GetFileSystemType(), static_cast<uint32_t>(kFsUnknown));
}

TEST(FileNode, LabelKeepsAtMostFortyCharacters) {
  CFileSystemNode volume;
  const std::u16string fifty(50, u'x');
  volume.SetVolumeLabel(fifty);
  // 50 characters in, the first 40 kept.
  EXPECT_EQ(volume.GetVolumeLabel(), fifty.substr(0, 40));
  EXPECT_EQ(volume.GetLabelLength(), 40u);
  // A null label clears it to length 0.
  volume.SetVolumeLabel(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(volume.GetLabelLength(), 0u);
}

// Bytes the heap holds now.
size_t HeapInUse() {
#ifdef __SANITIZE_ADDRESS__
  return __sanitizer_get_current_allocated_bytes();
#else
  // uordblks is the number of bytes glibc has handed out and not yet freed.
  return mallinfo2().uordblks;
#endif
}

TEST(WalkTreePaths, DepthFirstInChildOrderAndStopsWhenAsked) {
  auto root = BuildRootFileNode();
  CFileNode* docs = MakeFolder(root.get(), u"docs");
  MakeFile(docs, u"a.txt", 1);
  CFileNode* old = MakeFolder(docs, u"old");
  MakeFile(old, u"b.txt", 1);
  MakeFolder(docs, u"empty");
  MakeFile(docs, u"c.txt", 1);
  MakeFile(root.get(), u"top.txt", 1);
  root->AppendChild(new CFileNode);  // no properties: an empty name
  CFileNode* tail = MakeFolder(root.get(), u"tail");
  MakeFile(tail, u"x\ny", 1);

  std::vector<std::string> seen;
  WalkTreePaths(*root, [&](CFileNode&, const std::string& path) {
    seen.push_back(path);
    return true;
  });
  // The walk never visits the root itself. A folder's path comes before its contents, empty
  // folders are visited too, paths have no leading slash, and a node without properties adds an
  // empty name.
  const std::vector<std::string> want = {"docs",    "docs/a.txt", "docs/old", "docs/old/b.txt", "docs/empty",
                                         "docs/c.txt", "top.txt", "",         "tail",           "tail/x\ny"};
  EXPECT_EQ(seen, want);

  // Names through another rule, as zida-cli's text listing shows them.
  seen.clear();
  // The third argument maps each name. EscapeName turns the newline into %0A. Paths are relative
  // to tail, and tail itself is not visited.
  WalkTreePaths(
      *tail, [&](CFileNode&, const std::string& path) { return seen.push_back(path), true; }, EscapeName);
  EXPECT_EQ(seen, std::vector<std::string>{"x%0Ay"});

  seen.clear();
  WalkTreePaths(*root, [&](CFileNode&, const std::string& path) {
    seen.push_back(path);
    // Returning false ends the whole walk at once, so the visit to b.txt, the fourth, is the last.
    return path != "docs/old/b.txt";
  });
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.back(), "docs/old/b.txt");
}

// A chain 5,000 folders deep with a file beside every folder: a path kept
// for each waiting file would hold about 5000 * 5000 * 20 / 2 = 250 MB.
TEST(WalkTreePaths, DeepTreesKeepOnePath) {
  constexpr int kDepth = 5000;
  // Each name has 19 characters, so a name and its slash take 20. 5000 of them, minus the last
  // slash, give 99999.
  const std::u16string name(19, u'd');
  auto root = BuildRootFileNode();
  CFileNode* tip = root.get();
  for (int i = 0; i < kDepth; ++i) {
    CFileNode* folder = MakeFolder(tip, name.c_str());
    // The file is appended after its sibling folder, so in depth-first order every file waits
    // until the whole chain below that folder is done.
    MakeFile(tip, u"f", 1);
    tip = folder;
  }
  const size_t before = HeapInUse();
  // The peak is sampled inside each visit, so any memory held per waiting file would show up.
  size_t peak = before;
  size_t visited = 0, longest = 0;
  WalkTreePaths(*root, [&](CFileNode&, const std::string& path) {
    peak = std::max(peak, HeapInUse());
    ++visited;
    longest = std::max(longest, path.size());
    return true;
  });
  // The tree holds 5000 folders and 5000 files.
  EXPECT_EQ(visited, 2u * kDepth);
  EXPECT_EQ(longest, size_t{kDepth} * 20 - 1);  // the deepest folder: 5000 names and the slashes between
  // The path and a mark per level, with room for the allocator's rounding.
  EXPECT_LT(peak - before, size_t{4} << 20);
}

TEST(FileProperties, SyntheticNameIsCutAndMarkReturnsThePreviousValue) {
  CMyFileProperties p(std::u16string(300, u'n'));
  // 300 characters are cut to 259, and the name is null-terminated at index 259.
  EXPECT_EQ(p.GetNameLength(), 259u);
  EXPECT_EQ(p.GetName()[259], u'\0');
  EXPECT_EQ(p.SetMark(7), 0);
  // SetMark returns the value it replaces: 0 at first, then 7.
  EXPECT_EQ(p.SetMark(9), 7);
  EXPECT_EQ(p.GetDataRunList(), nullptr);

  CFileSystemNode node;
  // A null node, or a node with no properties yet, gives 0.
  EXPECT_EQ(node.SetMarkOf(nullptr, 1), 0);
  EXPECT_EQ(node.SetMarkOf(&node, 1), 0);  // no properties yet
  node.SetProperties(std::make_unique<CMyFileProperties>(u"x"));
  node.SetMarkOf(&node, 4);
  EXPECT_EQ(node.SetMarkOf(&node, 5), 4);
}

// Root -> volume -> {dir -> {a 100 (compressed), b 200 (encrypted, checked), sub -> {c 300 checked}}, top 50}
class CheckTree : public ::testing::Test {
 protected:
  // Hand-set states that match the children: dir is partly checked because b and sub are checked
  // but a is not. The totals are 100+200+300+50 = 650, of which b and c make 500 checked.
  void SetUp() override {
    root = BuildRootFileNode();
    volume = new CFileSystemNode;
    volume->SetProperties(std::make_unique<CMyFileProperties>(u"1 NTFS"));
    root->AppendChild(volume);
    dir = MakeFolder(volume, u"dir", kPartlyChecked);
    a = MakeFile(dir, u"a", 100, kAttrCompressed);
    b = MakeFile(dir, u"b", 200, kAttrEncrypted, kChecked);
    sub = MakeFolder(dir, u"sub", kChecked);
    c = MakeFile(sub, u"c", 300, 0, kChecked);
    top = MakeFile(volume, u"top", 50);
    volume->GetProperties()->SetCheckState(kPartlyChecked);
    root->GetProperties()->SetCheckState(kPartlyChecked);
    // Both the root and the volume keep totals, so both are recounted.
    root->RecountStatistics();
    volume->RecountStatistics();
  }
  NodeStatistics Stats(CFileSystemNode* n) {
    NodeStatistics s;
    n->GetStatistics(s);
    return s;
  }

  std::unique_ptr<CFileSystemNode> root;
  CFileSystemNode* volume = nullptr;
  CFileNode *dir = nullptr, *a = nullptr, *b = nullptr, *sub = nullptr, *c = nullptr, *top = nullptr;
};

TEST_F(CheckTree, RecountCountsFilesOnlyWithTheirFlags) {
  NodeStatistics want;
  want.files = 4;  // folders, checked ones too, never count
  want.checkedFiles = 2;
  want.totalSize = 650;
  want.checkedSize = 500;
  want.compressedFiles = 1;
  want.encryptedFiles = 1;
  want.checkedEncryptedFiles = 1;
  EXPECT_EQ(Stats(volume), want);
  EXPECT_EQ(Stats(root.get()), want);
}

TEST_F(CheckTree, TogglingAPartlyCheckedFolderChecksAllBelowAndAddsTheRest) {
  // Only a was unchecked below dir, so the checked totals grow by a alone: 500+100 = 600 and 3
  // files. a also brings the first checked compressed file.
  EXPECT_EQ(volume->SetCheck(dir, false, kCheckToggle), 1);
  for (CFileNode* n : {dir, a, b, sub, c}) EXPECT_EQ(n->GetCheckState(), kChecked);
  EXPECT_EQ(top->GetCheckState(), kUnchecked);
  EXPECT_EQ(volume->GetCheckState(), kPartlyChecked);  // top is still unchecked
  for (CFileSystemNode* n : {volume, root.get()}) {
    const NodeStatistics s = Stats(n);
    EXPECT_EQ(s.checkedFiles, 3u);
    EXPECT_EQ(s.checkedSize, 600u);
    EXPECT_EQ(s.checkedCompressedFiles, 1u);
    EXPECT_EQ(s.checkedEncryptedFiles, 1u);
    EXPECT_EQ(s.files, 4u);
    EXPECT_EQ(s.totalSize, 650u);
  }

  // Toggling the now checked folder clears it and takes back exactly its totals.
  volume->SetCheck(dir, false, kCheckToggle);
  // Every node below dir is cleared. With top still unchecked, the volume and the root turn
  // unchecked too.
  for (CFileNode* n : {dir, a, b, sub, c}) EXPECT_EQ(n->GetCheckState(), kUnchecked);
  EXPECT_EQ(volume->GetCheckState(), kUnchecked);
  EXPECT_EQ(root->GetCheckState(), kUnchecked);
  EXPECT_EQ(Stats(volume).checkedFiles, 0u);
  EXPECT_EQ(Stats(volume).checkedSize, 0u);
  EXPECT_EQ(Stats(volume).checkedEncryptedFiles, 0u);

  // Checking the last file completes every ancestor.
  volume->SetCheck(dir, false, kChecked);
  // top was the last unchecked file: 600+50 = 650, and every ancestor becomes checked.
  volume->SetCheck(top, false, kCheckToggle);
  EXPECT_EQ(volume->GetCheckState(), kChecked);
  EXPECT_EQ(root->GetCheckState(), kChecked);
  EXPECT_EQ(Stats(root.get()).checkedFiles, 4u);
  EXPECT_EQ(Stats(root.get()).checkedSize, 650u);
}

TEST_F(CheckTree, ExplicitStatesMoveTheTotalsTheWayTheStateGoes) {
  // Unchecking a partly checked folder must lower the checked totals.
  volume->SetCheck(dir, false, kUnchecked);
  // All checked files lay under dir, so both totals fall to 0.
  EXPECT_EQ(Stats(volume).checkedFiles, 0u);
  EXPECT_EQ(Stats(volume).checkedSize, 0u);
  // Checking an already checked folder changes nothing.
  volume->SetCheck(dir, false, kChecked);
  // A second check of an already checked folder must not add again: it stays at 3 files and
  // 100+200+300 = 600.
  volume->SetCheck(dir, false, kChecked);
  EXPECT_EQ(Stats(volume).checkedFiles, 3u);
  EXPECT_EQ(Stats(volume).checkedSize, 600u);
}

TEST_F(CheckTree, OnlyThisNodeTouchesNothingElse) {
  // Only dir's own mark flips. dir is a folder, so the file totals stay at 2.
  volume->SetCheck(dir, true, kCheckToggle);
  EXPECT_EQ(dir->GetCheckState(), kChecked);
  EXPECT_EQ(a->GetCheckState(), kUnchecked);
  EXPECT_EQ(volume->GetCheckState(), kPartlyChecked);
  EXPECT_EQ(Stats(volume).checkedFiles, 2u);
}

TEST(CheckState, TriStateRule) {
  struct Case {
    std::vector<uint8_t> children;
    uint8_t before;
    uint8_t want;
  };
  // ApplyTriState looks only at direct children: all checked gives checked, all unchecked gives
  // unchecked, and any mix gives partly checked. The earlier state matters only when there are no
  // children.
  const Case cases[] = {
      {{kChecked, kUnchecked, kUnchecked}, kUnchecked, kPartlyChecked},
      {{kChecked, kChecked, kChecked}, kUnchecked, kChecked},
      {{kPartlyChecked, kPartlyChecked}, kUnchecked, kPartlyChecked},
      {{kUnchecked, kUnchecked}, kChecked, kUnchecked},
      {{}, kChecked, kChecked},  // a folder without children keeps its state
  };
  for (const Case& test : cases) {
    CFileSystemNode folder;
    folder.SetProperties(std::make_unique<CMyFileProperties>(u"f"));
    folder.GetProperties()->SetCheckState(test.before);
    for (uint8_t s : test.children) MakeFile(&folder, u"x", 1, 0, s);
    ApplyTriState(&folder);
    EXPECT_EQ(folder.GetCheckState(), test.want) << test.children.size() << " children";
  }
}

TEST(CheckState, RepairSettlesInnerFoldersFirstAndLeavesFiles) {
  auto root = BuildRootFileNode();
  CFileNode* outer = MakeFolder(root.get(), u"outer", kUnchecked);
  CFileNode* inner = MakeFolder(outer, u"inner", kUnchecked);
  MakeFile(inner, u"x", 1, 0, kChecked);
  MakeFile(inner, u"y", 1, 0, kChecked);
  CFileNode* empty = MakeFolder(outer, u"empty", kChecked);
  CFileNode* file = MakeFile(root.get(), u"z", 1, 0, kPartlyChecked);  // bogus, but files are left alone
  // inner gets checked from its two checked files. Then outer sees inner and empty both checked,
  // and root sees a checked folder beside a partly checked file.
  RepairCheckStates(root.get());
  EXPECT_EQ(inner->GetCheckState(), kChecked);
  EXPECT_EQ(empty->GetCheckState(), kChecked);
  EXPECT_EQ(outer->GetCheckState(), kChecked);
  EXPECT_EQ(file->GetCheckState(), kPartlyChecked);
  EXPECT_EQ(root->GetCheckState(), kPartlyChecked);
}

// Many nodes at once end as one SetCheck per node would leave them.
TEST(CheckState, SetCheckManyMatchesOneSetCheckPerNode) {
  // Two identical trees are built from one recipe. all holds six entries per folder: the folder,
  // its four files and g, at indices 6f to 6f+5. The sub folders are not in all.
  struct Built {
    std::unique_ptr<CFileSystemNode> root = BuildRootFileNode();
    CFileSystemNode* volume = new CFileSystemNode;
    std::vector<CFileNode*> all;
    Built() {
      volume->SetProperties(std::make_unique<CMyFileProperties>(u"1 NTFS", kAttrDirectory));
      root->AppendChild(volume);
      for (int f = 0; f < 3; ++f) {
        CFileNode* folder = MakeFolder(volume, u"d");
        all.push_back(folder);
        // The file sizes are 10, 20, 30 and 40; the second file of each folder is encrypted.
        for (int i = 0; i < 4; ++i) all.push_back(MakeFile(folder, u"f", 10 * (i + 1), i == 1 ? kAttrEncrypted : 0));
        all.push_back(MakeFile(MakeFolder(folder, u"sub"), u"g", 7));
      }
      // This file sits under the root but outside the volume, so the root and volume totals can
      // differ.
      MakeFile(root.get(), u"loose", 5);
      // Start from a mix: the middle folder checked.
      root->SetCheck(all[6], false, kChecked);
      // Both totals are recounted after the initial check, since both are compared below.
      root->RecountStatistics();
      volume->RecountStatistics();
    }
    std::vector<uint8_t> States() const {
      std::vector<uint8_t> states{root->GetCheckState(), volume->GetCheckState()};
      for (CFileNode* n : all) states.push_back(n->GetCheckState());
      return states;
    }
  };
  // Rows of files picked from several folders (and a whole folder), for both states.
  const std::vector<std::vector<int>> picks = {{1, 2, 8, 13}, {0, 9, 10}, {7, 8, 9, 10, 11, 12}, {}};
  for (uint8_t state : {kChecked, kUnchecked}) {
    for (const auto& pick : picks) {
      Built one, many;
      std::vector<CFileNode*> nodes;
      for (int i : pick) {
        one.root->SetCheck(one.all[i], false, state);
        nodes.push_back(many.all[i]);
      }
      // One tree gets a SetCheck per node, the other one SetCheckMany. Marks and totals on both
      // the root and the volume must match.
      SetCheckMany(nodes, state);
      EXPECT_EQ(many.States(), one.States());
      NodeStatistics a, b;
      one.root->GetStatistics(a);
      many.root->GetStatistics(b);
      EXPECT_EQ(b, a);
      one.volume->GetStatistics(a);
      many.volume->GetStatistics(b);
      EXPECT_EQ(b, a);
    }
  }
}

}  // namespace
}  // namespace zida
