#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zida {

// The built-in English texts of the user interface, by number. Language packs
// replace them by the same numbers; the engine asks here when it needs a text
// itself (folder names of carved files, type descriptions). Empty when the
// number has no built-in text.
std::u16string_view BuiltInText(uint32_t number);

// A text that carries one value: its number, and what stands in place of the
// text's "%s" or "%d". Front ends show the number's text in their language.
struct NumberedText {
  uint32_t number = 0;
  std::u16string value;
};

// The built-in English text of `text` with its value filled in.
std::u16string BuiltInText(const NumberedText& text);

// Every number that has a built-in text, ascending: what a language pack has
// to translate.
std::vector<uint32_t> BuiltInTextNumbers();

}  // namespace zida
