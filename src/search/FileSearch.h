#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/FileFilter.h"
#include "search/NameMatcher.h"

namespace zida {

class CFileNode;
class CFileSystemNode;

// FILETIME arithmetic: 100 ns units since 1601-01-01 UTC.
inline constexpr uint64_t kFiletimeDay = 864000000000ull;
// The system clock now, as a FILETIME.
uint64_t CurrentFiletime();
// A calendar date and time taken as it is (no time-zone conversion); 0 for a
// date before 1601 or fields out of range.
uint64_t FiletimeFromDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

struct DateRange {
  uint64_t from = 0;
  uint64_t to = 0;
};
// "in last N month(s)": N of 30 days each, N held to 1..120, ending `now`.
DateRange LastMonths(uint32_t months, uint64_t now);
// "in last N day(s)": N held to 1..31, ending `now`.
DateRange LastDays(uint32_t days, uint64_t now);
// "from ... up to ...": the two ends in either order.
DateRange BetweenTimes(uint64_t a, uint64_t b);

// The size box counts KB: held to 0..1000000000 and multiplied by 1024.
uint64_t SizeCriterionBytes(uint64_t kilobytes);

// Bits of SearchCriteria::enabled.
enum SearchCriterionBits : uint32_t {
  kSearchByType = 0x01,
  kSearchByDate = 0x02,
  kSearchBySize = 0x04,
  kSearchByOther = 0x08,
};
// SearchCriteria::dateKind.
enum SearchDateKind : uint32_t {
  kDateModified = 1,
  kDateCreated = 2,
  kDateAccessed = 4,
};
// SearchCriteria::sizeMode.
enum SearchSizeMode : uint32_t {
  kSizeSmallerThan = 1,
  kSizeBiggerThan = 2,
};

// What the search wizard collected. Fill the plain fields and call Compile
// (RunSearch does) before EntryMatches.
struct SearchCriteria {
  std::u16string namePattern;  // empty means "*"
  bool autoSelect = false;
  CFileNode* location = nullptr;  // null: the whole tree
  uint32_t enabled = 0;
  std::u16string type = u"*";  // extension list, "*.doc;*.dot"
  uint32_t dateKind = kDateModified;
  DateRange dates;
  uint32_t sizeMode = kSizeSmallerThan;
  uint64_t sizeBytes = 0;
  bool caseSensitive = false;
  bool includeEncrypted = true;
  // Not a wizard page: the command line's "deleted files only".
  bool deletedOnly = false;

  NameMatcher nameMatcher;
  NameMatcher typeMatcher;
  CFileAttributeFilter encryptedFilter;

  // Builds the matchers and the encrypted filter from the fields above. The
  // name matcher takes the case flag only when the other parameters are on.
  void Compile();
};

// The name box accepts at least one character and none of \ / : " < > |.
bool IsValidNamePattern(std::u16string_view pattern);

// Whether one entry passes every enabled criterion.
bool EntryMatches(const CFileNode& node, const SearchCriteria& criteria);

enum class SearchStatus {
  kFound,
  kInvalidName,  // nothing searched
  kNothingFound,
};

struct SearchResult {
  SearchStatus status = SearchStatus::kNothingFound;
  std::vector<CFileNode*> files;  // not owned: they stay in the tree
};

// "No files found matching your criteria."
extern const char16_t* const kNoFilesFoundText;

// Walks the location's subtree depth-first and lists the files (never the
// folders) that pass. With auto select, each listed file is checked through
// `top` so that the folders and totals above it follow.
SearchResult RunSearch(SearchCriteria& criteria, CFileSystemNode& top);

// The result list's title: `fullFormat` with the pattern ("*" when empty),
// or, when that is longer than 30 characters, `shortFormat` with the
// pattern's first 26 characters. The formats are those texts in the language
// in force.
std::u16string SearchResultTitle(std::u16string_view namePattern,
                                 std::u16string_view fullFormat = u"Search Files (%s) ",
                                 std::u16string_view shortFormat = u"Search Files (%.26s...)");

}  // namespace zida
