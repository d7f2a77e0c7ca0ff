/*
 * Maps single bytes to characters, using a table for 0x80-0x9F and Latin-1 for every other byte.
 * AnsiLine and AnsiGlyphs both build a string with exactly one character per byte, and both get
 * each character from AnsiChar.
 */
#include "app/preview/AnsiText.h"

namespace zida::app {

namespace {

// 0x80-0x9F; the rest of the set is Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

char16_t AnsiChar(uint8_t byte) {
  // Only 0x80-0x9F go through the table; every other byte value is its own Latin-1 code point.
  if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
  return byte;
}

QString AnsiLine(std::span<const uint8_t> bytes) {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = text.data();
  for (uint8_t b : bytes) {
    // An undefined byte such as 0x81 yields 0, which falls under the control test and is drawn as
    // a blank.
    const char16_t c = AnsiChar(b);
    *out++ = QChar((c < 0x20 && c != u'\t') || c == 0x7F ? u' ' : c);
  }
  return text;
}

QString AnsiGlyphs(std::span<const uint8_t> bytes) {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = text.data();
  for (uint8_t b : bytes) {
    char16_t c;
    // The tab (9) is below 30 too, so here it shows as a dot, unlike in AnsiLine.
    if (b < 30) c = u'.';
    else if (b == 30) c = 0x25B2;
    else if (b == 31) c = 0x25BC;
    else if (b == 0x7F) c = 0x2302;
    else c = AnsiChar(b) ? AnsiChar(b) : u'.';
    *out++ = QChar(c);
  }
  return text;
}

}  // namespace zida::app
