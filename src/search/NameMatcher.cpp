#include "search/NameMatcher.h"

#include <algorithm>
#include <vector>

#include "core/Log.h"
#include "core/Text.h"
#include "core/UpCase.h"

namespace zida {

struct NameMatcher::Compiled {
  // Wildcard patterns ('*' and '?' as wildcards, everything else literal);
  // a name matches when one of them matches it whole.
  std::vector<std::wstring> alternatives;
  // Letter case is ignored by upper-casing pattern and name alike, unit by
  // unit, as NTFS compares names.
  bool foldCase;
};

namespace {

// What '*' and '?' may stand for: any character but '/', which no file name
// holds. Names written by Linux hold : * ? " < > | too ("Pod::Usage.3pm"),
// and "*" must find them: it is what saving everything searches for.
bool IsWild(wchar_t c) { return c != L'/'; }

// UTF-16 to code points (wchar_t holds 32 bits here), upper-cased unit by
// unit when `foldCase`; a lone surrogate becomes U+FFFD so that it matches
// nothing but a wildcard.
std::wstring ToWide(std::u16string_view text, bool foldCase) {
  std::u16string folded;
  if (foldCase) {
    folded.reserve(text.size());
    for (const char16_t unit : text) folded.push_back(UpCase(unit));
    text = folded;
  }
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out.push_back(static_cast<wchar_t>(NextCodePoint(text, i)));
  return out;
}

// Every run of stars followed by question marks, question marks followed by
// stars, or stars alone becomes one star: "ab?" wrapped as "*ab?*" finds the
// same names as "*ab*". Question marks that touch no star stay.
std::wstring CollapseWildcardRuns(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == L'*') {
      while (i < text.size() && text[i] == L'*') ++i;
      while (i < text.size() && text[i] == L'?') ++i;
      out.push_back(L'*');
    } else if (text[i] == L'?') {
      size_t j = i;
      while (j < text.size() && text[j] == L'?') ++j;
      if (j < text.size() && text[j] == L'*') {
        while (j < text.size() && text[j] == L'*') ++j;
        out.push_back(L'*');
      } else {
        out.append(j - i, L'?');
      }
      i = j;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// Whether `pattern` matches the whole of `name`. The set of pattern
// positions reached so far is carried along the name, so the cost is at
// most the product of the two lengths whatever the pattern holds (a
// backtracking matcher takes exponential time on "*a*a*a*...b").
bool WildcardMatch(std::wstring_view pattern, std::wstring_view name) {
  const size_t m = pattern.size();
  if (pattern.find_first_of(L"*?") == std::wstring_view::npos) return pattern == name;
  // A leading star and a literal rest: an ends-with test.
  if (pattern.front() == L'*' && pattern.find_first_of(L"*?", 1) == std::wstring_view::npos) {
    const std::wstring_view tail = pattern.substr(1);
    if (name.size() < tail.size() || name.substr(name.size() - tail.size()) != tail) return false;
    return std::all_of(name.begin(), name.end() - static_cast<ptrdiff_t>(tail.size()), IsWild);
  }
  std::vector<uint8_t> reached(m + 1, 0), next(m + 1, 0);
  // A star may stand for nothing: reaching it reaches what follows it too.
  const auto close = [&](std::vector<uint8_t>& set) {
    for (size_t k = 0; k < m; ++k)
      if (set[k] && pattern[k] == L'*') set[k + 1] = 1;
  };
  reached[0] = 1;
  close(reached);
  for (const wchar_t c : name) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t k = 0; k < m; ++k) {
      if (!reached[k]) continue;
      const wchar_t p = pattern[k];
      const bool step = p == L'*' || p == L'?' ? IsWild(c) : p == c;
      if (!step) continue;
      next[p == L'*' ? k : k + 1] = 1;  // a star stays to take more
      any = true;
    }
    if (!any) return false;
    close(next);
    reached.swap(next);
  }
  return reached[m] != 0;
}

std::shared_ptr<const NameMatcher::Compiled> Compile(std::vector<std::wstring> alternatives, bool foldCase) {
  return std::make_shared<const NameMatcher::Compiled>(NameMatcher::Compiled{std::move(alternatives), foldCase});
}

}  // namespace

bool NameMatcher::Matches(std::u16string_view name) const {
  if (!expression_) return false;
  const std::wstring wide = ToWide(name, expression_->foldCase);
  for (const std::wstring& pattern : expression_->alternatives)
    if (WildcardMatch(pattern, wide)) return true;
  return false;
}

NameMatcher BuildNameMatcher(std::u16string_view pattern, bool caseSensitive) {
  NameMatcher m;
  m.pattern_.assign(pattern);
  m.caseSensitive_ = caseSensitive;
  if (pattern.size() > NameMatcher::kMaxPatternLength) return m;

  std::wstring text = ToWide(pattern, !caseSensitive);
  // Without a star the pattern is a part of the name.
  if (text.find(L'*') == std::wstring::npos) {
    if (text.empty() || text.front() != L'?') text.insert(text.begin(), L'*');
    text.push_back(L'*');
  }
  text = CollapseWildcardRuns(text);
  if (text.find(L'.') == std::wstring::npos && !text.empty() && text.back() == L'?') text.back() = L'*';

  m.expression_ = Compile({std::move(text)}, !caseSensitive);
  return m;
}

NameMatcher BuildTypeMatcher(std::u16string_view extensionList) {
  NameMatcher m;
  m.pattern_.assign(extensionList);
  if (extensionList.size() > NameMatcher::kMaxExtensionListLength) {
    LogMessage(kLogWarning, "ext name is too more.");
    return m;
  }
  if (extensionList.size() > NameMatcher::kLongExtensionList) LogMessage(kLogWarning, "ext name is too more.");

  const std::wstring list = ToWide(extensionList.empty() ? std::u16string_view(u"*") : extensionList, true);
  std::vector<std::wstring> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring_view item = std::wstring_view(list).substr(start, end - start);
    while (!item.empty() && item.front() == L' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == L' ') item.remove_suffix(1);
    // An empty item ("*.doc;") would pass every name.
    // The name ends with the item.
    if (!item.empty()) items.push_back(L"*" + std::wstring(item));
    start = end + 1;
  }
  if (items.empty()) return m;
  m.expression_ = Compile(std::move(items), true);
  return m;
}

bool NameMatches(const IFileProperties& properties, const NameMatcher& matcher) {
  if ((properties.GetValidMask() & kValidName) == 0) return false;
  const char16_t* name = properties.GetName();
  if (!name) return false;
  return matcher.Matches(std::u16string_view(name, properties.GetNameLength()));
}

}  // namespace zida
