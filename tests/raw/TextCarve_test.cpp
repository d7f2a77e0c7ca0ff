// Plain-text carving: text laid between random and binary sectors is carved
// byte-exact from its first sector to its first NUL or to the last text
// sector; it is off unless the scan settings turn it on.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CarveSupport.h"
#include "catalogue/FileNode.h"
#include "core/Text.h"
#include "raw/RawTree.h"
#include "raw/TextCarver.h"

namespace zida {
namespace {

using test::CarveDisk;

std::string Lines(size_t bytes, const std::string& line) {
  std::string s;
  while (s.size() < bytes) s += line;
  s.resize(bytes);
  return s;
}

// Zeros to the end of the last sector, as a file system leaves them.
std::string ZeroFilled(const std::string& text) { return text + std::string((512 - text.size() % 512) % 512, '\0'); }

struct TextCase {
  const char* name;
  std::string bytes;  // laid at a sector start, random sectors around it
  uint64_t size;      // 0: no text file starts there
};

std::vector<TextCase> Cases() {
  // A three-byte character across the first sector boundary, and more after.
  const std::string utf8 = std::string(510, 'a') + "日本語のテキスト, Grüße, ✓ 😀\n" + Lines(1500, "ligne accentuée: é à ç\n");
  const std::string log = Lines(100 * 1024, "2026-12-13 21:00:00 INFO \x1B[32mstarted\x1B[0m worker\r\n");
  const std::string twoSectors = Lines(1024, "exactly two sectors of text\n");
  const std::string html = "<html>\n<body>" + Lines(600, "page ") + "</body>\n</html>\n";
  return {
      {"ascii notes", ZeroFilled(Lines(3000, "The quick brown fox jumps over the lazy dog.\n")), 3000},
      {"utf-8 across sectors", ZeroFilled(utf8), utf8.size()},
      {"text shorter than a sector", ZeroFilled(Lines(300, "short note\n")), 300},
      {"text too short", ZeroFilled(Lines(200, "tiny\n")), 0},
      // The sector after is random: the text ends at the sector boundary.
      {"two full sectors", twoSectors, 1024},
      // A control byte in the third sector: that sector is not text.
      {"binary after two sectors", twoSectors + "\x01\x02" + Lines(510, "x"), 1024},
      // An HTML file starting in the next sector is a file of its own.
      {"text before an html file", twoSectors + ZeroFilled(html), 1024},
      // Text ends at its NUL even when text follows it in the sector.
      {"nul inside a sector", Lines(700, "abc ") + std::string(1, '\0') + Lines(323, "zzz "), 700},
      // The sector begins inside a character: not where a file starts.
      {"starts inside a character", ZeroFilled("\x80" + Lines(400, "continued text\n")), 0},
      // A short text must be followed by zeros: here an overlong form of "/".
      {"short text, then invalid utf-8", ZeroFilled(Lines(300, "x") + "\xC0\xAF" + Lines(100, "y")), 0},
      {"log longer than the limit", log, 64 * 1024},
  };
}

// Lays the cases out with two random sectors between them; answers each one's sector.
std::vector<uint64_t> Layout(CarveDisk& disk, const std::vector<TextCase>& cases) {
  std::vector<uint64_t> at;
  uint64_t s = 2;
  for (const TextCase& c : cases) {
    at.push_back(s);
    disk.Place(s, c.bytes);
    s += (c.bytes.size() + 511) / 512 + 2;
  }
  return at;
}

// The HTML file two sectors into the case that holds it.
uint64_t HtmlSector(const std::vector<TextCase>& cases, const std::vector<uint64_t>& at) {
  for (size_t i = 0; i < cases.size(); ++i) {
    if (std::string(cases[i].name) == "text before an html file") return at[i] + 2;
  }
  return 0;
}

uint64_t SectorsFor(const std::vector<TextCase>& cases) {
  uint64_t n = 4;
  for (const TextCase& c : cases) n += (c.bytes.size() + 511) / 512 + 2;
  return n;
}

TEST(TextCarve, TextBetweenRandomAndBinaryDataIsCarvedToItsEnd) {
  RawScanSettings settings = DefaultRawScanSettings();
  settings.carveText = true;
  settings.largestCarvedFile = 64 * 1024;
  const std::vector<TextCase> cases = Cases();
  CarveDisk disk(SectorsFor(cases), 31);
  const std::vector<uint64_t> at = Layout(disk, cases);
  CRAWSearchController raw;
  CRawFileSet set(settings);
  test::Carve(disk.dev, raw, set);

  size_t expected = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const CRawFileInfo* r = set.Find(at[i]);
    if (cases[i].size == 0) {
      EXPECT_EQ(r, nullptr) << "carved as type " << r->typeId;
      continue;
    }
    ++expected;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->typeId, kTextFileType);
    ASSERT_EQ(r->size, cases[i].size);
    EXPECT_EQ(disk.BytesAt(at[i], r->size), cases[i].bytes.substr(0, r->size));
  }
  const CRawFileInfo* html = set.Find(HtmlSector(cases, at));
  ASSERT_NE(html, nullptr);
  EXPECT_EQ(html->typeId, 30u);

  // The tree lists them in their own folder, and nothing else as text: the
  // random sectors around them hold none.
  auto root = BuildRawTree(&disk.dev, &set, nullptr, nullptr, false);
  ASSERT_NE(root, nullptr);
  const CFileNode* folder = nullptr;
  for (CFileNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (ToUtf8(c->GetProperties()->GetName()) == "Plain text file(.txt)") folder = c;
  }
  ASSERT_NE(folder, nullptr);
  std::vector<std::string> names;
  for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling())
    names.push_back(ToUtf8(c->GetProperties()->GetName()));
  ASSERT_EQ(names.size(), expected);
  EXPECT_EQ(names.front(), "FILE001.TXT");
}

TEST(TextCarve, OffUnlessTurnedOn) {
  RawScanSettings settings = DefaultRawScanSettings();
  EXPECT_FALSE(settings.carveText);
  const std::vector<TextCase> cases = Cases();
  CarveDisk disk(SectorsFor(cases), 31);
  const std::vector<uint64_t> at = Layout(disk, cases);
  CRAWSearchController raw;
  CRawFileSet set(settings);
  test::Carve(disk.dev, raw, set);
  set.ForEach([](const CRawFileInfo& r) { EXPECT_NE(r.typeId, kTextFileType) << "at sector " << r.startSector; });
  // The signature scan itself is unchanged: the HTML file is still found.
  const CRawFileInfo* html = set.Find(HtmlSector(cases, at));
  ASSERT_NE(html, nullptr);
  EXPECT_EQ(html->typeId, 30u);
}

TEST(TextCarve, TextPrefixFollowsUtf8AcrossCalls) {
  struct Case {
    const char* name;
    std::string first, second;
    size_t firstText, secondText;
  };
  const Case cases[] = {
      {"ascii", "abc\n", "def", 4, 3},
      {"character split 1+2", "ab\xE6", "\x97\xA5z", 3, 3},
      {"character split 3+1", "\xF0\x9F\x98", "\x80!", 3, 2},
      {"bad continuation", "\xE6", "\x41", 1, 0},
      {"surrogate", "ok\xED\xA0\x80", "", 2, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "", 0, 0},
      {"nul", std::string("ab\0c", 4), "", 2, 0},
      {"other control byte", "ab\x07", "", 2, 0},
      // Long enough for whole words at a time.
      {"control byte inside a word", "abcdefghijk\x07lmnopqrstuvwxyz", "", 11, 0},
      {"line breaks and tabs", "line one\nline two\tend\r\n" + std::string(40, 'z'), "\x7Fafter", 63, 0},
      {"delete inside a word", "0123456789\x7F" + std::string(20, 'q'), "", 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextCarver::Utf8State state;
    EXPECT_EQ(TextCarver::TextPrefix(reinterpret_cast<const uint8_t*>(c.first.data()), c.first.size(), state),
              c.firstText);
    if (c.second.empty()) continue;
    EXPECT_EQ(TextCarver::TextPrefix(reinterpret_cast<const uint8_t*>(c.second.data()), c.second.size(), state),
              c.secondText);
  }
}

}  // namespace
}  // namespace zida
