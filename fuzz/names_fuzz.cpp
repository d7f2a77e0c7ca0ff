// Names from a disk become file names and terminal text: whatever the name,
// the result holds no control or bidi character and no '/', is never "." or
// "..", is valid UTF-8 within 255 bytes, reads back to the name it came from
// (so two names never share a result), and the tree walk joins exactly those.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"
#include "catalogue/RecoveryWriter.h"
#include "core/Text.h"

namespace {

using namespace zida;

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "names_fuzz: %s: \"", what);
  for (unsigned char c : text) std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c);
  std::fprintf(stderr, "\"\n");
  std::abort();
}

// Code units that matter here, so that a byte of input often makes one.
constexpr char16_t kSpecial[] = {0x0085, 0x009B, 0x009F, 0x00A0, 0x00E9, 0x061C, 0x200E, 0x200F, 0x2028,
                                 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069,
                                 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00, 0xFFFD, 0xFEFF, 0x4E2D};

// Bytes below 0x80 are ASCII, 0x80-0xBF a special unit, 0xC0-0xFE start a
// raw unit (the next two bytes), 0xFF ends the first name.
void Decode(const uint8_t* data, size_t size, std::u16string& a, std::u16string& b) {
  std::u16string* out = &a;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    if (c == 0xFF) {
      out = &b;
    } else if (c < 0x80) {
      out->push_back(c);
    } else if (c < 0xC0) {
      out->push_back(kSpecial[(c - 0x80) % (sizeof kSpecial / sizeof kSpecial[0])]);
    } else if (i + 2 < size) {
      out->push_back(static_cast<char16_t>(data[i + 1] | data[i + 2] << 8));
      i += 2;
    }
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads escaped text back by the documented rule: "%" and two hex digits is
// a byte, any other '%' itself; the bytes are UTF-8 where a lone surrogate
// has its three-byte form.
std::u16string Unescape(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  std::u16string out;
  for (size_t i = 0; i < bytes.size();) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const size_t n = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    if (i + n > bytes.size()) Fail("an escape sequence is cut", text);
    char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Valid UTF-8 without a control or bidi character.
void CheckPrintable(const char* what, const std::string& text) {
  if (ToUtf8(ToUtf16(text)) != text) Fail(what, text);
  const std::u16string wide = ToUtf16(text);
  for (size_t i = 0; i < wide.size();) {
    if (IsControlOrBidi(NextCodePoint(wide, i))) Fail(what, text);
  }
}

void CheckName(const char* what, const std::string& name) {
  CheckPrintable(what, name);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    Fail(what, name);
}

void CheckOne(const std::u16string& name) {
  const std::string text = EscapeText(name);
  CheckPrintable("EscapeText", text);
  if (Unescape(text) != name) Fail("EscapeText does not read back", text);

  const std::string escaped = EscapeName(name);
  CheckName("EscapeName", escaped);
  const bool special = name.empty() || name == u"." || name == u"..";
  if (!special && Unescape(escaped) != name) Fail("EscapeName does not read back", escaped);

  const std::string safe = SafeFileName(name);
  CheckName("SafeFileName", safe);
  if (safe.size() > kMaxNameBytes) Fail("SafeFileName is too long", safe);
  if (escaped.size() <= kMaxNameBytes && safe != escaped) Fail("SafeFileName cut a name that fits", safe);
  for (int number : {0, 7, 999}) {
    const std::string numbered = NumberedName(safe, number);
    CheckName("NumberedName", numbered);
    if (numbered.size() > kMaxNameBytes) Fail("NumberedName is too long", numbered);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::u16string a, b;
  Decode(data, size, a, b);
  CheckOne(a);
  CheckOne(b);
  if (a != b) {
    if (EscapeText(a) == EscapeText(b)) Fail("two texts share EscapeText", EscapeText(a));
    if (EscapeName(a) == EscapeName(b)) Fail("two names share EscapeName", EscapeName(a));
    const std::string sa = SafeFileName(a), sb = SafeFileName(b);
    if (sa == sb && EscapeName(a).size() <= kMaxNameBytes && EscapeName(b).size() <= kMaxNameBytes)
      Fail("two names that fit share SafeFileName", sa);
  }

  // The walk joins the components it is given: a folder named `a` holding `b`.
  CFileNode root;
  auto* folder = new CFileNode;
  folder->SetProperties(std::make_unique<CMyFileProperties>(a, kAttrDirectory));
  root.AppendChild(folder);
  auto* file = new CFileNode;
  file->SetProperties(std::make_unique<CMyFileProperties>(b));
  folder->AppendChild(file);
  std::string last;
  WalkTreePaths(root, [&](CFileNode&, const std::string& path) { return last = path, true; }, EscapeName);
  const std::u16string shownA(folder->GetProperties()->GetName()), shownB(file->GetProperties()->GetName());
  if (last != EscapeName(shownA) + "/" + EscapeName(shownB)) Fail("the walk's path", last);
  return 0;
}
