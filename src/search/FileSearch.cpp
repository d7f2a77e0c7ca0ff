/*
 * Serves the search wizard. It converts calendar dates and the clock to FILETIME ticks, builds
 * date and size limits, and compiles the criteria into name and type matchers and an encrypted
 * filter. EntryMatches tests one node against every enabled criterion. RunSearch validates the
 * pattern, compiles, then walks the chosen subtree collecting passing files, and can check them
 * all at once. SearchResultTitle builds the list's caption.
 */
#include "search/FileSearch.h"

#include <algorithm>
#include <chrono>

#include "catalogue/FileNode.h"

namespace zida {

namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochDifferenceSeconds = 11644473600ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr uint64_t kMaxSizeKilobytes = 1000000000ull;

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so the leap day falls at a year's end. For 1970-01-01: y 1969, era 4,
  // yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 gives 0.
  y -= m <= 2;
  // Floors toward minus infinity for years before zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned mp = m > 2 ? m - 3 : m + 9;
  const unsigned doy = (153 * mp + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Keeps a range longer than the current time from wrapping below zero.
uint64_t SubtractClamped(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
}  // namespace

const char16_t* const kNoFilesFoundText = u"No files found matching your criteria.";

uint64_t CurrentFiletime() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Ticks of 100 ns since 1970; the epoch offset then moves them to 1601.
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(now).count();
  return static_cast<uint64_t>(ticks) + kEpochDifferenceSeconds * kTicksPerSecond;
}

uint64_t FiletimeFromDateTime(int year, int month, int day, int hour, int minute, int second) {
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero is the invalid result; years outside 1601..30000 are refused.
  if (year < 1601 || year > 30000 || month < 1 || month > 12 || day < 1) return 0;
  // Day 29 of February is allowed only in leap years.
  if (day > kDaysInMonth[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0)) return 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return 0;
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                       DaysFromCivil(1601, 1, 1);
  // 1601-01-02 00:00:01 gives 1 day, so 86401 seconds, or 864010000000 ticks.
  const uint64_t seconds = static_cast<uint64_t>(days) * 86400 + hour * 3600 + minute * 60 + second;
  return seconds * kTicksPerSecond;
}

DateRange LastMonths(uint32_t months, uint64_t now) {
  // Zero becomes one month; 120 months span 3600 days.
  months = std::clamp<uint32_t>(months, 1, 120);
  // The 64-bit literal keeps the product from overflowing in 32 bits.
  return {SubtractClamped(now, months * 30ull * kFiletimeDay), now};
}

DateRange LastDays(uint32_t days, uint64_t now) {
  days = std::clamp<uint32_t>(days, 1, 31);
  return {SubtractClamped(now, days * kFiletimeDay), now};
}

DateRange BetweenTimes(uint64_t a, uint64_t b) { return a <= b ? DateRange{a, b} : DateRange{b, a}; }

// The cap of 1000000000 KB gives 1024000000000 bytes.
uint64_t SizeCriterionBytes(uint64_t kilobytes) { return std::min(kilobytes, kMaxSizeKilobytes) * 1024; }

void SearchCriteria::Compile() {
  const std::u16string_view pattern = namePattern.empty() ? std::u16string_view(u"*") : namePattern;
  // The case flag counts only when kSearchByOther is on; otherwise names match without regard to
  // case.
  nameMatcher = BuildNameMatcher(pattern, (enabled & kSearchByOther) != 0 && caseSensitive);
  typeMatcher = BuildTypeMatcher(type);
  // With encrypted entries excluded, the filter passes only entries carrying the encrypted bit,
  // and EntryMatches rejects exactly those.
  encryptedFilter.value = includeEncrypted ? IFileFilter::kAcceptAll : uint32_t{kAttrEncrypted};
}

bool IsValidNamePattern(std::u16string_view pattern) {
  if (pattern.empty()) return false;
  return std::none_of(pattern.begin(), pattern.end(), [](char16_t c) {
    return c == u'\\' || c == u'/' || c == u':' || c == u'"' || c == u'<' || c == u'>' || c == u'|';
  });
}

bool EntryMatches(const CFileNode& node, const SearchCriteria& criteria) {
  const IFileProperties* p = node.GetProperties();
  if (!p) return false;
  const uint32_t valid = p->GetValidMask();

  // A filter match here means the entry is encrypted, so it is dropped.
  if ((criteria.enabled & kSearchByOther) && !criteria.includeEncrypted && criteria.encryptedFilter.Match(*p)) {
    return false;
  }
  if (!NameMatches(*p, criteria.nameMatcher)) return false;
  // The name matcher always applies; the type list applies only when enabled.
  if ((criteria.enabled & kSearchByType) && !NameMatches(*p, criteria.typeMatcher)) return false;

  if (criteria.enabled & kSearchByDate) {
    uint64_t time = 0;
    // dateKind must be exactly one of the three values; anything else rejects every entry.
    switch (criteria.dateKind) {
      case kDateModified:
        if (!(valid & kValidModificationTime)) return false;
        p->GetModificationTime(time);
        break;
      case kDateCreated:
        if (!(valid & kValidCreationTime)) return false;
        p->GetCreationTime(time);
        break;
      case kDateAccessed:
        if (!(valid & kValidAccessTime)) return false;
        p->GetAccessTime(time);
        break;
      default:
        return false;
    }
    // Both ends of the range are inclusive.
    if (time < criteria.dates.from || time > criteria.dates.to) return false;
  }

  if (criteria.enabled & kSearchBySize) {
    if (!(valid & kValidSize)) return false;
    const uint64_t size = p->GetSize();
    if (criteria.sizeMode == kSizeSmallerThan) {
      if (size > criteria.sizeBytes) return false;
    } else if (criteria.sizeMode == kSizeBiggerThan) {
      if (size < criteria.sizeBytes) return false;
    } else {
      // An unknown sizeMode rejects every entry.
      return false;
    }
  }

  // Entries whose state is not valid never pass a deleted-only search.
  if (criteria.deletedOnly && (!(valid & kValidState) || !(p->GetState() & kStateDeleted))) return false;
  return true;
}

SearchResult RunSearch(SearchCriteria& criteria, CFileSystemNode& top) {
  SearchResult result;
  const std::u16string_view pattern = criteria.namePattern.empty() ? std::u16string_view(u"*") : criteria.namePattern;
  // Checked before Compile, so a refused pattern leaves the matchers as they were.
  if (!IsValidNamePattern(pattern) || pattern.size() > NameMatcher::kMaxPatternLength) {
    result.status = SearchStatus::kInvalidName;
    return result;
  }
  criteria.Compile();

  CFileNode* location = criteria.location ? criteria.location : &top;
  // Pre-order without recursion: trees from damaged volumes can be very deep.
  CFileNode* node = location->GetFirstChild();
  // The location itself is never tested. Each node is visited, then its first child. A node
  // without children climbs until an ancestor has a next sibling, stopping at the location so that
  // its siblings stay out.
  while (node) {
    // Folders are tested but never listed, and their children are walked either way.
    if (EntryMatches(*node, criteria) && !node->IsFolder()) result.files.push_back(node);
    if (node->GetFirstChild()) {
      node = node->GetFirstChild();
      continue;
    }
    while (node && node != location && !node->GetNextSibling()) node = node->GetParent();
    node = (node && node != location) ? node->GetNextSibling() : nullptr;
  }

  // Checked all at once: one SetCheck per file recounts a folder's children
  // once per file found in it.
  if (criteria.autoSelect) {
    // Only files not already checked are passed on.
    std::vector<CFileNode*> unchecked;
    for (CFileNode* file : result.files) {
      if (file->GetCheckState() != kChecked) unchecked.push_back(file);
    }
    SetCheckMany(unchecked, kChecked);
  }
  result.status = result.files.empty() ? SearchStatus::kNothingFound : SearchStatus::kFound;
  return result;
}

std::u16string SearchResultTitle(std::u16string_view namePattern, std::u16string_view fullFormat,
                                 std::u16string_view shortFormat) {
  if (namePattern.empty()) namePattern = u"*";
  auto fill = [](std::u16string_view format, std::u16string_view code, std::u16string_view text) {
    std::u16string out(format);
    // Only the first occurrence of the code is replaced.
    if (const size_t at = out.find(code); at != std::u16string::npos) out.replace(at, code.size(), text);
    return out;
  };
  std::u16string title = fill(fullFormat, u"%s", namePattern);
  // With the default formats, 14 fixed characters plus 2 more leave room for a pattern of up to 14
  // characters.
  if (title.size() <= 30) return title;
  // The pattern is cut at 26 UTF-16 units.
  return fill(shortFormat, u"%.26s", namePattern.substr(0, 26));
}

}  // namespace zida
