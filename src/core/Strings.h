#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zida {

// The built-in English texts of the user interface, by number. Language packs
// replace them by the same numbers; the engine asks here when it needs a text
// itself (folder names of carved files, type descriptions). Empty when the
// number has no built-in text.
std::u16string_view BuiltInText(uint32_t number);

// Every number that has a built-in text, ascending: what a language pack has
// to translate.
std::vector<uint32_t> BuiltInTextNumbers();

}  // namespace zida
