/*
 * Converts text between the engine's UTF-16 and UTF-8 and builds display and file-name text on top
 * of that. AppendUtf8 and AppendUtf16 each encode one code point and NextCodePoint decodes one, so
 * each conversion is a decode-then-encode loop in which every malformed input becomes U+FFFD.
 * EscapeText and EscapeName write escaped UTF-8. TruncateEscaped reads that output back with
 * EscapedByteAt and SequenceLength so that it never cuts inside one character's escapes.
 * FormatSize gives sizes four significant digits and a binary unit.
 */
#include "core/Text.h"

#include <cstdio>

namespace zida {

namespace {

// Chooses one to four bytes by range, for example U+00E9 gives 0xC3 0xA9. A lone surrogate value
// gets a three-byte form here, which AppendEscapes relies on.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Above the BMP the value is split into a pair, for example U+1F600 becomes 0xF600 after the
// subtraction and then 0xD83D 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// A high surrogate joins the next unit only when that unit is a low surrogate, for example 0xD83D
// 0xDE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. Otherwise only one unit is consumed.
char32_t NextCodePoint(std::u16string_view text, size_t& i) {
  const char32_t c = text[i++];
  if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
    return 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
  return c >= 0xD800 && c <= 0xDFFF ? kReplacement : c;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  // Each UTF-16 unit yields at least one byte, so the input length is a lower bound for the
  // output.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendUtf8(out, NextCodePoint(text, i));
  return out;
}

// Any failure emits one U+FFFD and advances a single byte, so the bytes after a bad lead byte are
// examined again as possible lead bytes.
std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2;
      cp = b0 & 0x1F;
      // Each length has a minimum value, which rejects overlong forms: C0 80 decodes to 0, below
      // 0x80, and becomes U+FFFD.
      min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3;
      cp = b0 & 0x0F;
      min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4;
      cp = b0 & 0x07;
      min = 0x10000;
    } else {
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    if (i + len > s.size()) {
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    // Also rejects encoded surrogates and values past Unicode, for example ED A0 80 gives 0xD800
    // and F4 90 80 80 gives 0x110000.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    AppendUtf16(out, cp);
    i += len;
  }
  return out;
}

// Divides by 1024 until the value drops below 1024 or reaches TB, then picks the decimals by
// magnitude: 200000 bytes gives 195.3125 and "%.1f", so the result is "195.3 KB".
std::string FormatSize(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  const char* format = value < 10 ? "%.3f " : value < 100 ? "%.2f " : value < 1000 ? "%.1f " : "%.0f ";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return std::string(buffer) + kUnits[unit];
}

std::u16string FormatSizeW(uint64_t bytes) { return ToUtf16(FormatSize(bytes)); }

// The byte at `cut` is the first one dropped, so stepping back over continuation bytes drops a
// sequence that only partly fits. For "é" (C3 A9) and maxBytes 1, text[1] is a continuation byte,
// cut becomes 0 and the result is empty.
void TruncateUtf8(std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return;
  size_t cut = maxBytes;
  // Step back over continuation bytes so the cut lands on a sequence start.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}

bool IsControlOrBidi(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

namespace {

bool IsHexDigit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Bytes of the UTF-8 sequence that `lead` starts; 1 for anything else.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Writes every UTF-8 byte as an uppercase escape, so U+0085 (C2 85) becomes "%C2%85".
void AppendEscapes(std::string& out, char32_t cp) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  AppendUtf8(bytes, cp);  // a lone surrogate gets its three-byte form
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

// The byte an escape at `i` stands for, or -1 when no escape starts there.
int EscapedByteAt(const std::string& text, size_t i) {
  // An escape needs two characters after the '%'. EscapeText leaves a '%' unescaped in exactly the
  // cases that fail here.
  if (text[i] != '%' || i + 2 >= text.size()) return -1;
  const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

// Surrogate pairs are decoded here instead of through NextCodePoint so that a lone surrogate keeps
// its own value and gets its own escapes rather than a shared U+FFFD. This keeps different texts
// distinct.
std::string EscapeText(std::u16string_view text, std::u16string_view alsoEscape) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = text[i++];
    bool lone = false;
    if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      lone = true;
    }
    if (c == '%') {
      // Escaped only where it could be read as the start of an escape, so
      // that ordinary names ("50% off.jpg") keep their '%'.
      const bool ambiguous =
          i == text.size() || (i + 1 < text.size() && IsHexDigit(text[i]) && IsHexDigit(text[i + 1]));
      out += ambiguous ? "%25" : "%";
    } else if (lone || IsControlOrBidi(c) ||
               (c < 0x10000 && alsoEscape.find(static_cast<char16_t>(c)) != std::u16string_view::npos)) {
      AppendEscapes(out, c);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string EscapeText(std::string_view utf8) { return EscapeText(ToUtf16(utf8)); }

std::string EscapeName(std::u16string_view name) {
  // The empty name gives "%", which nothing else can give, because a name that is just "%" ends
  // the text with its '%' and so becomes "%25".
  if (name.empty()) return "%";
  if (name == u".") return "%2E";
  if (name == u"..") return "%2E%2E";
  return EscapeText(name, u"/");
}

// Walks whole units (an escape group for one character, or one raw UTF-8 sequence) and stops
// before the first unit that would end past maxBytes. "%E2%80%AE" is one 9-byte unit, so with
// maxBytes 5 it is dropped whole.
void TruncateEscaped(std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    if (const int first = EscapedByteAt(text, i); first >= 0) {
      // The escapes of one character go together.
      end = i + 3;
      for (size_t more = SequenceLength(static_cast<unsigned char>(first)) - 1; more > 0; --more) {
        const int next = end < text.size() ? EscapedByteAt(text, end) : -1;
        // A missing escape gives -1, which fails the range test just like a byte that is not a
        // continuation byte, so the group ends there.
        if (next < 0x80 || next > 0xBF) break;
        end += 3;
      }
    } else {
      end = i + SequenceLength(static_cast<unsigned char>(text[i]));
    }
    if (end > maxBytes) break;
    i = end;
  }
  text.resize(i);
}

}  // namespace zida
