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

// Characters that must never reach a terminal or a file name as they are:
// C0 and C1 control characters, DEL, and those that reorder text (bidi marks,
// embeddings, overrides and isolates).
bool IsControlOrBidi(char32_t c);

// Text from a disk as a terminal may show it and a name may carry it, in
// UTF-8: every control or bidi character, every lone surrogate and every
// character of `alsoEscape` becomes percent escapes of its UTF-8 bytes ("%1B",
// "%E2%80%AE"; a lone surrogate those of its three-byte form, "%ED%A0%80").
// A '%' stays as it is unless two hex digits follow it or it ends the text;
// then it is "%25". So an escape reads back one way only: different texts
// never give the same result, and no plain text passes for an escape.
std::string EscapeText(std::u16string_view text, std::u16string_view alsoEscape = {});
// The same for 8-bit text taken as UTF-8 (invalid bytes become U+FFFD first).
std::string EscapeText(std::string_view utf8);

// EscapeText with '/' escaped too, and the names a folder cannot hold
// written visibly: "" is "%", "." is "%2E" and ".." is "%2E%2E" (results no
// other name gives). Different names give different results.
std::string EscapeName(std::u16string_view name);

// Cuts EscapeText output to at most `maxBytes` bytes without splitting a
// UTF-8 sequence or the escapes of one character.
void TruncateEscaped(std::string& text, size_t maxBytes);

}  // namespace zida
