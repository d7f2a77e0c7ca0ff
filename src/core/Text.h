#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zida {

// UTF-16 inside the engine, UTF-8 at the operating-system boundary. Invalid
// sequences (lone surrogates, bad UTF-8) become U+FFFD; nothing is dropped silently.
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view utf8);
// The code point at `i` (a surrogate pair counts as one, a lone surrogate
// reads as U+FFFD); `i` moves past it. `i` must be below text.size().
char32_t NextCodePoint(std::u16string_view text, size_t& i);

// The size text used wherever a size is shown: "1.500 KB", "0.000 B".
std::string FormatSize(uint64_t bytes);
std::u16string FormatSizeW(uint64_t bytes);

// Cuts `text` to at most `maxBytes` bytes without splitting a UTF-8 sequence.
void TruncateUtf8(std::string& text, size_t maxBytes);

}  // namespace zida
