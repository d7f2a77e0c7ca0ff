#pragma once

#include <QString>
#include <cstdint>
#include <span>

namespace zida::app {

// Bytes shown as 8-bit text. The system's ANSI code page of a Western
// desktop, Windows-1252, stands in for the code page of the user's system:
// Linux has none, and the files found are mostly from such systems.

// The character of one byte; 0 for the five bytes Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
char16_t AnsiChar(uint8_t byte);

// A line of the text view: control codes other than the tab read as blanks,
// so that nothing but the line's own bytes is drawn.
QString AnsiLine(std::span<const uint8_t> bytes);

// The character column of the hex view: bytes below 30 as ".", the rest as
// their characters, with the glyphs of the old console set for 30, 31 and
// 127 and "." for undefined bytes.
QString AnsiGlyphs(std::span<const uint8_t> bytes);

}  // namespace zida::app
