// Name patterns and extension lists come from the user: any text must build
// (or refuse to build) and match without a crash or an escaping exception.
#include <cstddef>
#include <cstdint>
#include <string>

#include "search/NameMatcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool caseSensitive = data[0] & 1;
  const bool typeList = data[0] & 2;
  ++data;
  --size;
  // The first half is the pattern, the second the name it is matched against.
  std::u16string pattern, name;
  const size_t half = (size / 2) & ~size_t{1};
  for (size_t i = 0; i + 1 < half; i += 2) pattern.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  for (size_t i = half; i + 1 < size; i += 2) name.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  if (name.size() > 255) name.resize(255);

  const zida::NameMatcher m = typeList ? zida::BuildTypeMatcher(pattern) : zida::BuildNameMatcher(pattern, caseSensitive);
  (void)m.Matches(name);
  (void)m.Matches(pattern);
  return 0;
}
