#include "search/FileSearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/FileNode.h"

namespace zida {
namespace {

struct NameCase {
  const char16_t* pattern;
  bool caseSensitive;
  const char16_t* name;
  bool expected;
};

TEST(NameMatcher, WildcardsCaseAndLiteralCharacters) {
  const NameCase cases[] = {
      // A pattern without a star finds names containing it, in any case.
      {u"abc", false, u"xabcx", true},
      {u"abc", false, u"ABC.txt", true},
      {u"abc", true, u"ABC.txt", false},
      {u"abc", true, u"xabcx", true},
      {u"abc", false, u"ab", false},
      // A star pattern must match the whole name.
      {u"*.doc", false, u"a.doc", true},
      {u"*.doc", false, u"A.DOC", true},
      {u"*.doc", false, u"a.docx", false},
      {u"*.doc", false, u"adoc", false},
      {u"a*", false, u"xa", false},
      // '?' is one character; the wrapped a?c needs one between a and c.
      {u"a?c", false, u"abc", true},
      {u"a?c", false, u"xabcx", true},
      {u"a?c", false, u"ac", false},
      {u"a?c", false, u"a\U0001F600c", true},  // a surrogate pair is one character
      // *ab?* collapses to *ab*.
      {u"ab?", false, u"ab", true},
      {u"ab?", false, u"xaby", true},
      {u"ab?", false, u"a", false},
      // A final '?' of a pattern without '.' reaches to the end.
      {u"*ab?", false, u"xab", true},
      {u"*ab?", false, u"xabcd", true},
      {u"*.d?", false, u"x.do", true},
      {u"*.d?", false, u"x.doc", false},
      // Wildcards stand for any character a name can hold: Linux names hold
      // : | * and the like; no name holds '/'.
      {u"a*b", false, u"a:b", true},
      {u"a?b", false, u"a|b", true},
      {u"*", false, u"Pod::Usage.3pm", true},
      {u"*", false, u"say \"hi\" *?<>", true},
      {u"a*b", false, u"a/b", false},
      // Whatever else the user typed stays literal.
      {u"a+b", false, u"a+b.txt", true},
      {u"a+b", false, u"aab", false},
      {u"(1)", false, u"file (1).jpg", true},
      {u"(1)", false, u"file 1.jpg", false},
      {u"[a]", false, u"[a].txt", true},
      {u"[a]", false, u"a.txt", false},
      {u"a.c", false, u"abc", false},
      {u"x\\d", false, u"x\\d", true},
      {u"x\\d", false, u"x1", false},
      {u"^{2}$-|", false, u"q^{2}$-|q", true},
      {u"\\", false, u"a\\b", true},
  };
  for (const NameCase& c : cases) {
    const NameMatcher m = BuildNameMatcher(c.pattern, c.caseSensitive);
    ASSERT_TRUE(m.IsValid()) << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
    EXPECT_EQ(m.Matches(c.name), c.expected)
        << "pattern " << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern))
        << " name " << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
}

TEST(NameMatcher, IgnoresCaseBeyondAscii) {
  EXPECT_TRUE(BuildNameMatcher(u"résumé", false).Matches(u"RÉSUMÉ.doc"));
  EXPECT_FALSE(BuildNameMatcher(u"résumé", true).Matches(u"RÉSUMÉ.doc"));
}

TEST(NameMatcher, HostilePatternsStayBounded) {
  // Too long for the search box: builds nothing and matches nothing.
  const NameMatcher tooLong = BuildNameMatcher(std::u16string(257, u'a'), false);
  EXPECT_FALSE(tooLong.IsValid());
  EXPECT_FALSE(tooLong.Matches(std::u16string(257, u'a')));
  EXPECT_TRUE(BuildNameMatcher(std::u16string(256, u'a'), false).IsValid());

  // Many stars over a name that almost matches: the match ends, with an answer.
  std::u16string stars;
  while (stars.size() + 2 < 255) stars += u"*a";
  stars += u"*b";
  const NameMatcher m = BuildNameMatcher(stars, false);
  ASSERT_TRUE(m.IsValid());
  EXPECT_FALSE(m.Matches(std::u16string(255, u'a')));
  EXPECT_TRUE(m.Matches(std::u16string(200, u'a') + u"b"));

  // The same through an extension list, whose items are not collapsed.
  const NameMatcher list = BuildTypeMatcher(u"*.x;" + stars + u";?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?c");
  ASSERT_TRUE(list.IsValid());
  EXPECT_FALSE(list.Matches(std::u16string(255, u'a')));
  EXPECT_TRUE(list.Matches(std::u16string(200, u'a') + u"b"));
  EXPECT_TRUE(list.Matches(std::u16string(20, u'a') + u"c"));
  EXPECT_FALSE(list.Matches(std::u16string(10, u'a') + u"c"));

  // Runs of stars and question marks cost nothing extra.
  EXPECT_TRUE(BuildNameMatcher(u"*?*?*?*?*?*?x", false).Matches(u"abcx"));

  // Characters the expression syntax never sees: controls, lone surrogates.
  const char16_t odd[] = {u'a', 0x0001, 0xD800, u'b', 0};
  EXPECT_TRUE(BuildNameMatcher(odd, false).Matches(std::u16string(u"x") + odd + u"y"));
}

TEST(TypeMatcher, ExtensionLists) {
  struct Case {
    const char16_t* list;
    const char16_t* name;
    bool expected;
  } cases[] = {
      {u"*.doc;*.dot", u"a.DOC", true},   {u"*.doc;*.dot", u"b.dot", true}, {u"*.doc;*.dot", u"a.docx", false},
      {u"*.doc;*.dot", u"adoc", false},   {u"", u"anything", true},         {u"*", u"x.y", true},
      {u"*.doc;", u"a.txt", false},       {u" *.doc ; *.txt", u"a.txt", true},
      {u"*.c++", u"main.c++", true},      {u"*.c++", u"main.cc", false},    {u"*.do?", u"a.doc", true},
      {u"*.do?", u"a.d", false},          {u"?.doc", u".doc", false},       {u"?.doc", u"a.doc", true},
      {u"*?**?**c", u"abc", true},        {u"*?**?**c", u"bc", false},      {u"*.d*c", u"x.d:c", true},  // Linux names hold ':'
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildTypeMatcher(c.list).Matches(c.name), c.expected)
        << std::string(c.list, c.list + std::char_traits<char16_t>::length(c.list));
  }

  // A list past the logged length is still used as it stands.
  std::u16string longList;
  while (longList.size() <= NameMatcher::kLongExtensionList) longList += u"*.zz;";
  longList += u"*.jpg";
  EXPECT_TRUE(BuildTypeMatcher(longList).Matches(u"photo.JPG"));
  EXPECT_FALSE(BuildTypeMatcher(std::u16string(NameMatcher::kMaxExtensionListLength + 1, u'a')).IsValid());
}

TEST(FileAttributeFilter, ValueAgainstAttributes) {
  struct Case {
    uint32_t value;
    uint16_t attributes;
    uint32_t validMask;
    bool expected;
  } cases[] = {
      {IFileFilter::kAcceptAll, 0, kValidFileSystemEntry, true},
      {IFileFilter::kAcceptAll, kAttrEncrypted, kValidName, false},  // attributes unknown
      {kAttrEncrypted, kAttrEncrypted | kAttrArchive, kValidFileSystemEntry, true},
      {kAttrEncrypted, kAttrArchive | kAttrCompressed, kValidFileSystemEntry, false},
      {0x400 | kAttrCompressed, kAttrCompressed, kValidFileSystemEntry, true},
      {0x100, 0x100, kValidFileSystemEntry, false},  // not a bit the filter looks at
  };
  for (const auto& c : cases) {
    CMyFileProperties p(u"f", c.attributes);
    p.SetValidMask(c.validMask);
    EXPECT_EQ(CFileAttributeFilter(c.value).Match(p), c.expected) << std::hex << c.value << " " << c.attributes;
  }
}

TEST(SearchDates, RangesAndCalendar) {
  EXPECT_EQ(FiletimeFromDateTime(1970, 1, 1), 116444736000000000ull);
  EXPECT_EQ(FiletimeFromDateTime(1601, 1, 1, 0, 0, 1), 10000000ull);
  EXPECT_EQ(FiletimeFromDateTime(2000, 2, 29, 23, 59, 59) + 10000000ull, FiletimeFromDateTime(2000, 3, 1));
  EXPECT_EQ(FiletimeFromDateTime(2001, 2, 29), 0u);
  EXPECT_EQ(FiletimeFromDateTime(1600, 12, 31), 0u);
  EXPECT_EQ(FiletimeFromDateTime(2020, 13, 1), 0u);
  EXPECT_EQ(FiletimeFromDateTime(2020, 1, 1, 24), 0u);

  const uint64_t now = FiletimeFromDateTime(2024, 6, 1);
  EXPECT_EQ(LastMonths(1, now).from, now - 30 * kFiletimeDay);
  EXPECT_EQ(LastMonths(0, now).from, now - 30 * kFiletimeDay);    // held to 1
  EXPECT_EQ(LastMonths(500, now).from, now - 3600 * kFiletimeDay);  // held to 120
  EXPECT_EQ(LastDays(99, now).from, now - 31 * kFiletimeDay);
  EXPECT_EQ(LastDays(3, 5).from, 0u);  // never wraps below 1601
  const DateRange swapped = BetweenTimes(now, 7);
  EXPECT_EQ(swapped.from, 7u);
  EXPECT_EQ(swapped.to, now);

  const uint64_t wall = CurrentFiletime();
  EXPECT_GT(wall, FiletimeFromDateTime(2020, 1, 1));
  EXPECT_LT(wall, FiletimeFromDateTime(2200, 1, 1));

  EXPECT_EQ(SizeCriterionBytes(2), 2048u);
  EXPECT_EQ(SizeCriterionBytes(~0ull), 1000000000ull * 1024);
}

TEST(SearchTitle, ShortAndLongPatterns) {
  EXPECT_EQ(SearchResultTitle(u"*.doc"), u"Search Files (*.doc) ");
  EXPECT_EQ(SearchResultTitle(u"12345678901234"), u"Search Files (12345678901234) ");  // 30 characters
  EXPECT_EQ(SearchResultTitle(u"123456789012345"), u"Search Files (123456789012345...)");
  EXPECT_EQ(SearchResultTitle(u"abcdefghijklmnopqrstuvwxyz0123"), u"Search Files (abcdefghijklmnopqrstuvwxyz...)");
}

// A small result tree:
//   Root
//     docs/             folder, modified 10 days ago
//       report.doc      1000 bytes, modified 29 days ago
//       Report.DOCX     empty, modified 31 days ago
//       old.doc         deleted, 5000 bytes, modified 31 days ago
//       secret.doc      encrypted, 10 bytes
//       sub/
//         deep.doc      2048 bytes
//     photo.jpg         carved: no times
class SearchTree : public ::testing::Test {
 protected:
  static constexpr uint64_t kNow = 133600000000000000ull;

  void SetUp() override {
    root_ = BuildRootFileNode();
    docs_ = Add(root_.get(), u"docs", 0, kAttrDirectory, kNow - 10 * kFiletimeDay);
    report_ = Add(docs_, u"report.doc", 1000, kAttrArchive, kNow - 29 * kFiletimeDay);
    reportX_ = Add(docs_, u"Report.DOCX", 0, kAttrArchive, kNow - 31 * kFiletimeDay);
    old_ = Add(docs_, u"old.doc", 5000, kAttrArchive, kNow - 31 * kFiletimeDay, kStateDeleted);
    secret_ = Add(docs_, u"secret.doc", 10, kAttrArchive | kAttrEncrypted, kNow - 1 * kFiletimeDay);
    sub_ = Add(docs_, u"sub", 0, kAttrDirectory, kNow);
    deep_ = Add(sub_, u"deep.doc", 2048, kAttrArchive, kNow);
    photo_ = Add(root_.get(), u"photo.jpg", 4096, kAttrArchive, 0, kStateRaw);
    static_cast<CMyFileProperties*>(photo_->GetProperties())->SetValidMask(kValidRawEntry);
    root_->RecountStatistics();
  }

  CFileNode* Add(CFileNode* parent, const char16_t* name, uint64_t size, uint16_t attributes, uint64_t modified,
                 uint16_t state = 0) {
    auto* node = new CFileNode;
    auto p = std::make_unique<CMyFileProperties>(name, attributes, state);
    p->SetSize(size);
    p->SetTimes(modified, modified, modified);
    node->SetProperties(std::move(p));
    parent->AppendChild(node);
    return node;
  }

  std::vector<CFileNode*> Search(SearchCriteria criteria) { return RunSearch(criteria, *root_).files; }

  std::unique_ptr<CFileSystemNode> root_;
  CFileNode *docs_, *report_, *reportX_, *old_, *secret_, *sub_, *deep_, *photo_;
};

TEST_F(SearchTree, NamePatternListsFilesDepthFirstNeverFolders) {
  SearchCriteria c;
  c.namePattern = u"*.doc";
  EXPECT_EQ(Search(c), (std::vector<CFileNode*>{report_, old_, secret_, deep_}));

  // "doc" matches the folder docs too; it is walked, not listed.
  c.namePattern = u"doc";
  EXPECT_EQ(Search(c), (std::vector<CFileNode*>{report_, reportX_, old_, secret_, deep_}));

  c.namePattern.clear();  // empty means every name
  EXPECT_EQ(Search(c).size(), 6u);

  c.namePattern = u"*.doc";
  c.location = sub_;
  EXPECT_EQ(Search(c), (std::vector<CFileNode*>{deep_}));
}

TEST_F(SearchTree, CaseFlagCountsOnlyWithOtherParameters) {
  SearchCriteria c;
  c.namePattern = u"Report";
  c.caseSensitive = true;
  EXPECT_EQ(Search(c), (std::vector<CFileNode*>{report_, reportX_}));
  c.enabled = kSearchByOther;
  EXPECT_EQ(Search(c), (std::vector<CFileNode*>{reportX_}));
}

TEST_F(SearchTree, TypeDateSizeAndStateCriteria) {
  SearchCriteria c;
  c.enabled = kSearchByType;
  c.type = u"*.docx;*.JPG";
  EXPECT_EQ(Search(c), (std::vector<CFileNode*>{reportX_, photo_}));

  // Last month on modification time: 29 days ago passes, 31 fails; carved
  // files have no time and never pass.
  c = {};
  c.enabled = kSearchByDate;
  c.dates = LastMonths(1, kNow);
  EXPECT_EQ(Search(c), (std::vector<CFileNode*>{report_, secret_, deep_}));
  c.dates = BetweenTimes(kNow, kNow - 31 * kFiletimeDay);  // both ends included
  EXPECT_EQ(Search(c), (std::vector<CFileNode*>{report_, reportX_, old_, secret_, deep_}));

  c = {};
  c.enabled = kSearchBySize;
  c.sizeMode = kSizeBiggerThan;
  c.sizeBytes = SizeCriterionBytes(0);  // every file with a size, empty ones too
  EXPECT_EQ(Search(c).size(), 6u);
  c.sizeBytes = SizeCriterionBytes(2);
  EXPECT_EQ(Search(c), (std::vector<CFileNode*>{old_, deep_, photo_}));
  c.sizeMode = kSizeSmallerThan;  // both ends included
  EXPECT_EQ(Search(c), (std::vector<CFileNode*>{report_, reportX_, secret_, deep_}));

  c = {};
  c.deletedOnly = true;
  EXPECT_EQ(Search(c), (std::vector<CFileNode*>{old_}));
}

TEST_F(SearchTree, EncryptedFilesLeftOutOnlyWhenAsked) {
  SearchCriteria c;
  c.namePattern = u"secret";
  c.includeEncrypted = false;
  EXPECT_EQ(Search(c), (std::vector<CFileNode*>{secret_}));  // other parameters are off
  c.enabled = kSearchByOther;
  EXPECT_TRUE(Search(c).empty());
  c.includeEncrypted = true;
  EXPECT_EQ(Search(c), (std::vector<CFileNode*>{secret_}));
}

TEST_F(SearchTree, StatusAndAutoSelect) {
  SearchCriteria c;
  c.namePattern = u"a/b";
  EXPECT_EQ(RunSearch(c, *root_).status, SearchStatus::kInvalidName);
  c.namePattern = std::u16string(257, u'x');
  EXPECT_EQ(RunSearch(c, *root_).status, SearchStatus::kInvalidName);
  c.namePattern = u"nothing-like-this";
  EXPECT_EQ(RunSearch(c, *root_).status, SearchStatus::kNothingFound);

  c.namePattern = u"*.doc";
  c.location = sub_;
  c.autoSelect = true;
  const SearchResult r = RunSearch(c, *root_);
  EXPECT_EQ(r.status, SearchStatus::kFound);
  EXPECT_EQ(deep_->GetCheckState(), kChecked);
  EXPECT_EQ(sub_->GetCheckState(), kChecked);
  EXPECT_EQ(docs_->GetCheckState(), kPartlyChecked);
  NodeStatistics s;
  root_->GetStatistics(s);
  EXPECT_EQ(s.checkedFiles, 1u);
  EXPECT_EQ(s.checkedSize, 2048u);

  // A second run leaves checked files checked.
  RunSearch(c, *root_);
  EXPECT_EQ(deep_->GetCheckState(), kChecked);
  root_->GetStatistics(s);
  EXPECT_EQ(s.checkedFiles, 1u);
}

TEST(SearchWalk, DeepChainsWithoutRecursion) {
  auto root = BuildRootFileNode();
  CFileNode* tip = root.get();
  for (int i = 0; i < 100000; ++i) {
    auto* n = new CFileNode;
    n->SetProperties(std::make_unique<CMyFileProperties>(u"d"));
    tip->AppendChild(n);
    tip = n;
  }
  auto* file = new CFileNode;
  file->SetProperties(std::make_unique<CMyFileProperties>(u"needle.txt", kAttrArchive));
  tip->AppendChild(file);
  SearchCriteria c;
  c.namePattern = u"needle";
  EXPECT_EQ(RunSearch(c, *root).files, (std::vector<CFileNode*>{file}));
}

}  // namespace
}  // namespace zida
