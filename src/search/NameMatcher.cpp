#include "search/NameMatcher.h"

#include <boost/regex.hpp>

#include <cstdio>

#include "core/Log.h"
#include "ntfs/NtfsTables.h"

namespace zida {

struct NameMatcher::Compiled {
  boost::wregex expression;
  // Letter case is ignored by upper-casing pattern and name alike, unit by
  // unit, as NTFS compares names; the expression's own case folding knows
  // only the C locale's letters.
  bool foldCase;
};

namespace {

// What '*' and '?' may stand for: any character but / * ? : " < > |.
constexpr std::wstring_view kWildClass = L"[^/\\x2A\\x3F:\"<>|]";

// UTF-16 to code points (wchar_t holds 32 bits here); a lone surrogate
// becomes U+FFFD so that it matches nothing but a wildcard.
std::wstring ToWide(std::u16string_view text, bool foldCase) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = foldCase ? NtfsUpCase(text[i]) : text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

// Characters that mean something to the expression syntax are written as
// hexadecimal escapes, so that whatever the user typed stays literal.
bool NeedsEscape(wchar_t c) {
  switch (c) {
    case L'[': case L']': case L'{': case L'}': case L'(': case L')': case L'+': case L'|':
    case L'^': case L'$': case L'-': case L'.': case L'\\':
      return true;
    default:
      return c < 0x20 || c == 0x7F;
  }
}

// Appends `text` as expression text: '*' and '?' become wildcards, the rest literal.
void AppendWildcardText(std::wstring& out, std::wstring_view text) {
  for (const wchar_t c : text) {
    if (c == L'*') {
      // A second star in a row adds nothing but backtracking.
      if (out.size() >= kWildClass.size() + 1 && out.back() == L'*' &&
          std::wstring_view(out).substr(out.size() - kWildClass.size() - 1, kWildClass.size()) == kWildClass) {
        continue;
      }
      out += kWildClass;
      out += L'*';
    } else if (c == L'?') {
      out += kWildClass;
      out += L"{1}";
    } else if (NeedsEscape(c)) {
      wchar_t escape[16];
      std::swprintf(escape, 16, L"\\x{%X}", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.push_back(c);
    }
  }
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

std::shared_ptr<const NameMatcher::Compiled> Compile(const std::wstring& expression, bool foldCase) {
  try {
    return std::make_shared<const NameMatcher::Compiled>(
        NameMatcher::Compiled{boost::wregex(expression, boost::wregex::perl), foldCase});
  } catch (const std::exception& e) {
    LogMessage(kLogWarning, "name pattern does not compile: %s", e.what());
  } catch (...) {
    LogMessage(kLogWarning, "name pattern does not compile");
  }
  return nullptr;
}

}  // namespace

bool NameMatcher::Matches(std::u16string_view name) const {
  if (!expression_) return false;
  const std::wstring wide = ToWide(name, expression_->foldCase);
  try {
    return boost::regex_match(wide, expression_->expression);
  } catch (...) {
    // The matcher gives up on expressions whose cost explodes on this name.
    return false;
  }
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

  std::wstring expression;
  AppendWildcardText(expression, text);
  m.expression_ = Compile(expression, !caseSensitive);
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
  std::wstring expression;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring_view item = std::wstring_view(list).substr(start, end - start);
    while (!item.empty() && item.front() == L' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == L' ') item.remove_suffix(1);
    // An empty item ("*.doc;") would pass every name.
    if (!item.empty()) {
      if (!expression.empty()) expression += L'|';
      expression += L'(';
      AppendWildcardText(expression, L"*");
      AppendWildcardText(expression, item);
      expression += L"$)";
    }
    start = end + 1;
  }
  if (expression.empty()) return m;
  m.expression_ = Compile(expression, true);
  return m;
}

bool NameMatches(const IFileProperties& properties, const NameMatcher& matcher) {
  if ((properties.GetValidMask() & kValidName) == 0) return false;
  const char16_t* name = properties.GetName();
  if (!name) return false;
  return matcher.Matches(std::u16string_view(name, properties.GetNameLength()));
}

}  // namespace zida
