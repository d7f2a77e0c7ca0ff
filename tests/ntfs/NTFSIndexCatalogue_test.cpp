// Folders named by hand-made index entries: which entry names a folder when
// several claim its record, and where orphans land once their lost folders
// are rebuilt from those names.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/FileNode.h"
#include "ntfs/NTFSFileProperties.h"
#include "ntfs/NTFSIndexCatalogue.h"
#include "ntfs/NTFSTreeBuilder.h"

namespace zida {
namespace {

// The catalogue keeps only entries with this flag in their key; the "files are not kept" case
// clears it and expects no match.
constexpr uint32_t kDirectoryFlag = 0x10000000;
// NtfsFolderNames counts an entry when a source it was seen at falls inside [kVolumeStart,
// kVolumeEnd): a source of 9000 is outside, 8999 inside, and kInside sits between.
constexpr uint64_t kVolumeStart = 1000, kVolumeEnd = 9000, kInside = 5000;

// Builds an NTFS file reference: the record number in the low 48 bits and the sequence number in
// the top 16, so Reference(100, 3) is 100 | 3 << 48.
uint64_t Reference(uint64_t record, uint16_t sequence) { return record | (uint64_t{sequence} << 48); }

// Makes a directory index entry for record/sequence filed under parent/parentSequence; creation
// time 10 and access time 30 are fixed so the rebuilt-folder test can check that the times are
// copied from the entry.
IndexEntry Folder(uint64_t record, uint16_t sequence, uint64_t parent, uint16_t parentSequence, std::u16string name,
                  uint8_t nameSpace = 1, uint64_t modified = 100) {
  IndexEntry e;
  e.fileReference = Reference(record, sequence);
  e.key.parentReference = Reference(parent, parentSequence);
  e.key.creationTime = 10;
  e.key.modificationTime = modified;
  e.key.accessTime = 30;
  e.key.flags = kDirectoryFlag;
  e.key.nameSpace = nameSpace;
  e.key.name = std::move(name);
  e.key.nameLength = static_cast<uint8_t>(e.key.name.size());
  return e;
}

// One Add call: the entry and the source position it is reported at, which decides whether it
// falls inside the volume.
struct Added {
  IndexEntry entry;
  uint64_t source = kInside;
};

TEST(NtfsFolderNames, WhichEntryNamesAFolder) {
  IndexEntry plainFile = Folder(140, 1, 5, 5, u"file.txt");
  plainFile.key.flags = 0;
  const struct Case {
    const char* what;
    std::vector<Added> entries;
    uint64_t record;
    uint16_t sequence;
    // The first case has the old entry newer by modification time, so the sequence number, not the
    // time, picks it.
    const char16_t* want;  // null: no entry fits
  } cases[] = {
      {"the reuse the children know, by sequence number",
       {{Folder(100, 3, 5, 5, u"old", 1, 900)}, {Folder(100, 4, 5, 5, u"new", 1, 100)}}, 100, 3, u"old"},
      {"the other reuse", {{Folder(100, 3, 5, 5, u"old")}, {Folder(100, 4, 5, 5, u"new")}}, 100, 4, u"new"},
      {"no entry with the children's sequence number", {{Folder(100, 3, 5, 5, u"old")}}, 100, 9, nullptr},
      {"children that give no sequence number take the newest",
       {{Folder(100, 3, 5, 5, u"old", 1, 50)}, {Folder(100, 4, 5, 5, u"new", 1, 60)}}, 100, 0, u"new"},
      {"the long name over the DOS name, whatever the times",
       {{Folder(101, 1, 5, 5, u"LONGFO~1", 2, 900)}, {Folder(101, 1, 5, 5, u"Long folder", 1, 100)}}, 101, 1,
       u"Long folder"},
      {"the DOS name when it is all there is", {{Folder(101, 1, 5, 5, u"LONGFO~1", 2)}}, 101, 1, u"LONGFO~1"},
      {"the newest of two long names", {{Folder(102, 1, 5, 5, u"before", 1, 100)}, {Folder(102, 1, 5, 5, u"after", 1, 200)}},
       102, 1, u"after"},
      {"entries of another volume do not count", {{Folder(103, 1, 5, 5, u"elsewhere"), 9000}}, 103, 1, nullptr},
      {"an entry seen in both volumes counts in each",
       {{Folder(103, 1, 5, 5, u"copied"), 500}, {Folder(103, 1, 5, 5, u"copied"), 8999}}, 103, 1, u"copied"},
      {"files are not kept", {{plainFile}}, 140, 1, nullptr},
      {"a name with a slash is no name", {{Folder(104, 1, 5, 5, u"a/b")}}, 104, 1, nullptr},
      {"a name ends at NUL", {{Folder(105, 1, 5, 5, std::u16string(u"ab\0cd", 5))}}, 105, 1, u"ab"},
      {"a name that is all NUL is no name", {{Folder(106, 1, 5, 5, std::u16string(3, u'\0'))}}, 106, 1, nullptr},
      {"dot-dot is no name", {{Folder(107, 1, 5, 5, u"..")}}, 107, 1, nullptr},
      {"a folder that is its own parent", {{Folder(108, 1, 108, 1, u"self")}}, 108, 1, nullptr},
  };
  // Every case gets a fresh catalogue; Compact runs after all Adds and before NtfsFolderNames
  // reads the catalogue, the order each test here keeps.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NtfsIndexCatalogue catalogue;
    for (const Added& a : c.entries) catalogue.Add(a.entry, a.source);
    catalogue.Compact();
    const NtfsFolderNames names(&catalogue, kVolumeStart, kVolumeEnd);
    const auto e = names.FolderEntry(c.record, c.sequence);
    if (!c.want) {
      // When an entry is found that should not be, its name is printed, narrowed one code unit per
      // char.
      EXPECT_FALSE(e) << (e ? std::string(names.Name(*e).begin(), names.Name(*e).end()) : "");
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(names.Name(*e), c.want);
  }
}

// Record 200 is claimed by 5000 different parents with sequence numbers 0 to 6, so Compact must
// trim it to kMaxEntriesPerRecord entries.
TEST(NtfsFolderNames, ARecordClaimedThousandsOfTimesKeepsAFewEntries) {
  NtfsIndexCatalogue catalogue;
  for (uint64_t parent = 0; parent < 5000; ++parent)
    catalogue.Add(Folder(200, static_cast<uint16_t>(parent % 7), 1000 + parent, 1, u"claimed"), kInside);
  // The same entry seen again and again is one entry.
  for (int i = 0; i < 5000; ++i) catalogue.Add(Folder(201, 1, 5, 5, u"same"), kInside + i);
  // Compact also merges the 5000 identical entries of record 201 into one that spans their
  // sources, from kInside to kInside + 4999.
  catalogue.Compact();
  EXPECT_EQ(catalogue.EntriesOf(200).size(), NtfsIndexCatalogue::kMaxEntriesPerRecord);
  ASSERT_EQ(catalogue.EntriesOf(201).size(), 1u);
  EXPECT_EQ(catalogue.EntriesOf(201)[0].firstSource, kInside);
  EXPECT_EQ(catalogue.EntriesOf(201)[0].lastSource, kInside + 4999);
  // The newest use of the record (highest sequence number) is the one kept.
  const NtfsFolderNames names(&catalogue, kVolumeStart, kVolumeEnd);
  // Sequence 6 is the highest that parent % 7 gives, so it must survive the trim.
  EXPECT_TRUE(names.FolderEntry(200, 6));
  EXPECT_LT(catalogue.Size(), 100u);
}

// room is how many 255-unit names fit under kMaxNameUnits; adding 2000 more records must leave the
// size at most room and within 10 of it.
TEST(NtfsFolderNames, LongNamesCannotGrowTheCatalogueWithoutEnd) {
  NtfsIndexCatalogue catalogue;
  const std::u16string longName(255, u'n');
  const uint64_t room = NtfsIndexCatalogue::kMaxNameUnits / longName.size();
  for (uint64_t r = 0; r < room + 2000; ++r) catalogue.Add(Folder(100 + r, 1, 5, 5, longName), kInside);
  catalogue.Compact();
  EXPECT_LE(catalogue.Size(), room);
  EXPECT_GT(catalogue.Size(), room - 10);
  const NtfsFolderNames names(&catalogue, kVolumeStart, kVolumeEnd);
  EXPECT_TRUE(names.FolderEntry(100, 1));
  // Record 100 + room + 1000 is added after the cap is reached, so only the earlier records
  // remain.
  EXPECT_FALSE(names.FolderEntry(100 + room + 1000, 1)) << "entries past the cap are dropped";
}

// ---------------------------------------------------------------- placing orphans

CCommonFileRecordInfo Info(const std::u16string& name, uint64_t number, uint64_t parent,
                           uint16_t parentSequence, bool directory = false) {
  // Builds a surviving record that says it sits in parent/parentSequence; each record number gets
  // its own record sector, and files get a size of 10.
  CCommonFileRecordInfo info;
  info.directory = directory;
  info.parent = parent;
  info.parentSequence = parentSequence;
  info.properties = std::make_unique<CNTFSFileProperties>(name, directory ? kAttrDirectory : 0, 0);
  info.properties->SetRecordSector(2000 + 2 * number);
  info.properties->SetRecordNumber(number);
  info.properties->SetSize(directory ? 0 : 10);
  return info;
}

// Walks up to the node without a parent, so the root's own name is left out; names are narrowed
// one code unit per char, enough for the ASCII names here.
std::string PathOf(const CFileNode* n) {
  std::string path;
  for (; n && n->GetParent(); n = n->GetParent()) {
    const std::u16string name = n->GetProperties()->GetName();
    path = "/" + std::string(name.begin(), name.end()) + path;
  }
  return path;
}

// Breadth-first by name over everything below root; the root itself is never compared, and the
// first match found wins.
const CFileNode* FindAnywhere(const CFileNode* root, const std::u16string& name) {
  std::vector<const CFileNode*> queue{root};
  for (size_t i = 0; i < queue.size(); ++i)
    for (const CFileNode* c = queue[i]->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (c->GetProperties()->GetName() == name) return c;
      queue.push_back(c);
    }
  return nullptr;
}

// A tree root and the catalogue that a test fills before Link builds the tree.
struct Linked {
  CFileNode root;
  NtfsIndexCatalogue catalogue;

  // Compacts the catalogue before wrapping it in NtfsFolderNames, then links the records either by
  // their stores or as orphans, both given the folder names.
  void Link(RecordInfoList& infos, bool viaStore) {
    catalogue.Compact();
    const NtfsFolderNames names(&catalogue, kVolumeStart, kVolumeEnd);
    if (viaStore) ASSERT_TRUE(LinkStore(root, infos, nullptr, 0, nullptr, &names));
    else ASSERT_TRUE(LinkOrphans(root, infos, nullptr, &names));
  }
  std::string Where(const std::u16string& name) const {
    const CFileNode* n = FindAnywhere(&root, name);
    return n ? PathOf(n) : "nowhere";
  }
};

// Each group of entries below sets up one way an orphan's lost parent is named, or fails to be.
TEST(NtfsLostFolders, OrphansGoWhereTheIndexEntriesPlaceTheirFolders) {
  Linked t;
  // "Cache/00" and "Cache/01" lost their records; the entries name them up to the root.
  t.catalogue.Add(Folder(150, 1, 5, 5, u"Cache", 1, 777), kInside);
  // Both 00 and 01 point to parent 150 with sequence 1, so one rebuilt Cache must hold both.
  t.catalogue.Add(Folder(200, 2, 150, 1, u"00"), kInside);
  t.catalogue.Add(Folder(201, 2, 150, 1, u"01"), kInside);
  // 01 also has a DOS-namespace name, which must lose to the long name.
  t.catalogue.Add(Folder(201, 2, 150, 1, u"01~1", 2), kInside);
  // "sub" is named, but nothing names its parent 400.
  t.catalogue.Add(Folder(300, 1, 400, 1, u"sub"), kInside);
  // 500 and 501 name each other.
  t.catalogue.Add(Folder(500, 1, 501, 1, u"x"), kInside);
  // x and y are each other's parent, so the walk up from e.bin must stop when it comes back to
  // 500.
  t.catalogue.Add(Folder(501, 1, 500, 1, u"y"), kInside);
  // The record of 600 was reused by another folder since the children's time.
  t.catalogue.Add(Folder(600, 8, 5, 5, u"reused"), kInside);
  // "inner" sits in "docs", whose record survives; "top" holds a surviving lost folder.
  t.catalogue.Add(Folder(900, 1, 30, 1, u"inner"), kInside);
  t.catalogue.Add(Folder(800, 1, 5, 5, u"top"), kInside);

  RecordInfoList infos;
  infos.push_back(Info(u"docs", 30, 5, 5, true));
  infos.push_back(Info(u"a.bin", 1000, 200, 2));
  infos.push_back(Info(u"b.bin", 1001, 200, 2));
  infos.push_back(Info(u"c.bin", 1002, 201, 2));
  infos.push_back(Info(u"d.bin", 1003, 300, 1));
  infos.push_back(Info(u"e.bin", 1004, 500, 1));
  // The child wants sequence 7 of record 600 but only sequence 8 is named, so f.bin gets a
  // numbered lost folder instead.
  infos.push_back(Info(u"f.bin", 1005, 600, 7));
  infos.push_back(Info(u"g.bin", 1006, 900, 1));
  // kept is a surviving directory record whose parent 800 is lost; top is rebuilt from its entry
  // and kept goes into it.
  infos.push_back(Info(u"kept", 700, 800, 1, true));
  infos.push_back(Info(u"h.bin", 1007, 700, 1));
  t.Link(infos, true);

  EXPECT_EQ(t.Where(u"a.bin"), "/Cache/00/a.bin");
  EXPECT_EQ(t.Where(u"b.bin"), "/Cache/00/b.bin");
  EXPECT_EQ(t.Where(u"c.bin"), "/Cache/01/c.bin") << "the long name, and one folder for both children";
  EXPECT_EQ(t.Where(u"d.bin"), "/LostFiles/sub/d.bin");
  EXPECT_EQ(t.Where(u"e.bin"), "/LostFiles/y/x/e.bin") << "a loop stops where it comes back";
  EXPECT_EQ(t.Where(u"f.bin"), "/LostFiles/#Dir1/f.bin") << "not into the folder that reused the record";
  EXPECT_EQ(t.Where(u"reused"), "nowhere") << "folders are made only for children";
  EXPECT_EQ(t.Where(u"g.bin"), "/docs/inner/g.bin");
  EXPECT_EQ(t.Where(u"h.bin"), "/top/kept/h.bin");

  const CFileNode* cache = FindAnywhere(&t.root, u"Cache");
  ASSERT_TRUE(cache);
  int caches = 0;
  // Only the root's own children are counted, so a second Cache made for the second child would
  // show up as 2.
  for (const CFileNode* c = t.root.GetFirstChild(); c; c = c->GetNextSibling()) caches += PathOf(c) == "/Cache";
  EXPECT_EQ(caches, 1);
  const IFileProperties* p = cache->GetProperties();
  EXPECT_TRUE(p->IsFolder());
  EXPECT_EQ(p->GetState(), kStateReconstructed);
  EXPECT_EQ(p->GetDataRunList(), nullptr);
  // The rebuilt folder takes its times from the Cache entry: creation 10 and access 30 from
  // Folder, modification 777 as given.
  uint64_t created = 0, modified = 0, accessed = 0;
  p->GetCreationTime(created);
  p->GetModificationTime(modified);
  p->GetAccessTime(accessed);
  EXPECT_EQ(created, 10u);
  EXPECT_EQ(modified, 777u);
  EXPECT_EQ(accessed, 30u);
}

TEST(NtfsLostFolders, OrphansOutsideEveryStoreReachTheRootAndLongChainsStop) {
  Linked t;
  // A chain of 1000 folders, each in the next, whose top is named by nothing.
  for (uint64_t r = 2000; r < 3000; ++r) t.catalogue.Add(Folder(r, 1, r + 1, 1, u"n" + std::u16string(1, u'a' + r % 26)), kInside);
  RecordInfoList infos;
  infos.push_back(Info(u"top.txt", 40, 5, 5));
  infos.push_back(Info(u"stale-root.txt", 41, 5, 9));  // the root's sequence number is always 5
  infos.push_back(Info(u"deep.txt", 42, 2000, 1));
  t.Link(infos, false);
  EXPECT_EQ(t.Where(u"top.txt"), "/top.txt");
  EXPECT_EQ(t.Where(u"stale-root.txt"), "/LostFiles/#Dir1/stale-root.txt");
  const std::string deep = t.Where(u"deep.txt");
  EXPECT_EQ(deep.rfind("/LostFiles/", 0), 0u) << deep;
  // A full climb would give over 1000 slashes; at most 260 shows that the walk stops early.
  EXPECT_LE(std::count(deep.begin(), deep.end(), '/'), 260) << "the chain walk is capped";
}

// Without a catalogue, even a child of record 5 gets a lost folder, and each missing parent gets
// its own numbered #Dir folder in the order the orphans come.
TEST(NtfsLostFolders, WithoutNamesOrphansStayLost) {
  RecordInfoList infos;
  infos.push_back(Info(u"top.txt", 40, 5, 5));
  infos.push_back(Info(u"a.bin", 41, 200, 2));
  CFileNode root;
  ASSERT_TRUE(LinkOrphans(root, infos, nullptr));
  EXPECT_EQ(PathOf(FindAnywhere(&root, u"top.txt")), "/LostFiles/#Dir1/top.txt");
  EXPECT_EQ(PathOf(FindAnywhere(&root, u"a.bin")), "/LostFiles/#Dir2/a.bin");
}

}  // namespace
}  // namespace zida
