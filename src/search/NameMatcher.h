#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "catalogue/FileProperties.h"

namespace zida {

// A name pattern ("*.doc", "report", "a?c") or an extension list, ready to
// match names in time bounded by name length times pattern length. A matcher
// that failed to build matches nothing. Copies share the prepared patterns;
// matching is safe from several threads.
class NameMatcher {
 public:
  // The search box's limit; longer patterns do not build.
  static constexpr size_t kMaxPatternLength = 256;
  // Extension lists longer than this are logged but still used...
  static constexpr size_t kLongExtensionList = 1024;
  // ...up to this hard bound, past which they do not build.
  static constexpr size_t kMaxExtensionListLength = 65536;

  // The prepared patterns; opaque outside the matcher.
  struct Compiled;

  NameMatcher() = default;

  const std::u16string& Pattern() const { return pattern_; }
  bool CaseSensitive() const { return caseSensitive_; }
  bool IsValid() const { return expression_ != nullptr; }
  // The whole name must match. False when the matcher is not valid.
  bool Matches(std::u16string_view name) const;

 private:
  friend NameMatcher BuildNameMatcher(std::u16string_view, bool);
  friend NameMatcher BuildTypeMatcher(std::u16string_view);

  std::u16string pattern_;
  bool caseSensitive_ = false;
  std::shared_ptr<const Compiled> expression_;
};

// A file-name pattern: '*' any run of characters, '?' one character, a
// pattern without '*' finds names that contain it. Letter case is ignored
// unless `caseSensitive`.
NameMatcher BuildNameMatcher(std::u16string_view pattern, bool caseSensitive);

// An extension list such as "*.doc;*.dot" (empty means every name): a name
// passes when it ends with one of the items. Letter case is ignored.
NameMatcher BuildTypeMatcher(std::u16string_view extensionList);

// The entry's name through `matcher`; false for entries without a valid name.
bool NameMatches(const IFileProperties& properties, const NameMatcher& matcher);

}  // namespace zida
