/*
 * Holds the fixed table of carvable file types in seven groups and answers lookups by id and
 * extension over groups 1 to 6. kRows is turned into FileTypeGroup values once, on first use. A
 * per-thread pointer to the settings of the running scan, set and restored by RawScanScope,
 * supplies LargestCarvedFile. ChooseAllFileTypes and DefaultRawScanSettings fill the chosen types
 * with every entry of the shown groups.
 */
#include "raw/FileTypeTable.h"

#include <algorithm>

#include "core/Strings.h"
#include "raw/RawScanSettings.h"

namespace zida {

namespace {

// group is 1-based and must be 1 to 7; the description comes from text when it is non-zero,
// otherwise from literal.
struct Row {
  int group;
  uint32_t id;
  const char16_t* extension;
  uint32_t text;              // description by string number, or 0
  const char16_t* literal;    // description when text is 0
};

// Within a group, entries keep this row order, which is also the order AllTypes and
// ChooseAllFileTypes give.
constexpr Row kRows[] = {
    {1, 1, u"3GP", 110, nullptr},
    {1, 5, u"ASF", 111, nullptr},
    {1, 6, u"AU", 112, nullptr},
    {1, 7, u"AVI", 113, nullptr},
    {1, 35, u"MID", 114, nullptr},
    {1, 39, u"MOV", 115, nullptr},
    {1, 40, u"MP3", 116, nullptr},
    {1, 41, u"MP4", 117, nullptr},
    {1, 57, u"SWF", 118, nullptr},
    {1, 62, u"WAV", 119, nullptr},
    {1, 73, u"FLV", 0, u"Macromedia Flash Video file(.flv)"},
    {1, 74, u"OGG", 0, u"OGG audio(.ogg)"},
    {1, 76, u"OGV", 0, u"Ogg video file(.ogv)"},
    {1, 75, u"OGM", 0, u"Ogg video file(.ogm)"},
    {1, 77, u"MKV", 0, u"matroska file(.mkv)"},
    {1, 78, u"WEBM", 0, u"webm file(.webm)"},
    {1, 79, u"EBML", 0, u"ebml file(.ebml)"},
    {1, 80, u"MLV", 0, u"Magic Lantern Video(.mlv)"},
    {1, 81, u"AMR", 0, u"Adaptive Multi-Rate(.amr)"},
    {1, 84, u"FLP", 0, u"Fruity Loop file(.flp)"},
    {2, 34, u"MAX", 121, nullptr},
    {2, 4, u"AI", 123, nullptr},
    {2, 8, u"BMP", 124, nullptr},
    {2, 10, u"CDR", 125, nullptr},
    {2, 13, u"CMX", 127, nullptr},
    {2, 21, u"DWG", 130, nullptr},
    {2, 22, u"DXF", 131, nullptr},
    {2, 23, u"EMF", 132, nullptr},
    {2, 24, u"EPS", 133, nullptr},
    {2, 26, u"FH11", 134, nullptr},
    {2, 27, u"GIF", 135, nullptr},
    {2, 31, u"ICO", 136, nullptr},
    {2, 32, u"JPG", 137, nullptr},
    {2, 46, u"PNG", 138, nullptr},
    {2, 49, u"PSD", 139, nullptr},
    {2, 15, u"CRW", 128, nullptr},
    {2, 69, u"CR2", 0, u"Cannon raw image(.cr2)"},
    {2, 71, u"ARW", 0, u"Sony raw image(.arw)"},
    {2, 72, u"SR2", 0, u"Sony raw image(.sr2)"},
    {2, 70, u"DNG", 0, u"Cannon raw image(.dng)"},
    {2, 59, u"TIF", 143, nullptr},
    {2, 83, u"DPX", 0, u"Cineon image file(.dpx)"},
    {3, 20, u"DOC", 144, nullptr},
    {3, 11, u"CHM", 161, nullptr},
    {3, 30, u"HTM", 146, nullptr},
    {3, 42, u"MPP", 148, nullptr},
    {3, 44, u"ONE", 149, nullptr},
    {3, 45, u"PDF", 150, nullptr},
    {3, 47, u"PPT", 151, nullptr},
    {3, 48, u"PUB", 152, nullptr},
    {3, 55, u"RTF", 153, nullptr},
    {3, 61, u"VSD", 155, nullptr},
    {3, 66, u"XLS", 158, nullptr},
    {3, 82, u"DJV", 0, u"DjVu file(.djv)"},
    {3, 89, u"TXT", 0, u"Plain text file(.txt)"},
    {4, 9, u"CAB", 160, nullptr},
    {4, 28, u"GZ", 163, nullptr},
    {4, 53, u"RAR", 165, nullptr},
    {4, 58, u"TAR", 166, nullptr},
    {4, 67, u"ZIP", 167, nullptr},
    {4, 68, u"7Z", 0, u"7zip archive file(.7z)"},
    {5, 18, u"DBX", 168, nullptr},
    {5, 51, u"PST", 169, nullptr},
    {6, 2, u"ADP", 170, nullptr},
    {6, 36, u"MDB", 171, nullptr},
    {7, 87, u"XLSX", 0, u"Microsoft Excel XML Documents(.xlsx)"},
    {7, 88, u"DOCX", 0, u"Microsoft Word Document(.docx)"},
    {7, 86, u"WMV", 0, u"(.wmv)"},
};

// Indexed by group number minus one; the 0 of group 7 means it has no name.
constexpr uint32_t kGroupNames[] = {176, 173, 174, 175, 177, 178, 0};

std::vector<FileTypeGroup> BuildGroups() {
  std::vector<FileTypeGroup> groups(7);
  for (int g = 0; g < 7; ++g) {
    groups[g].number = g + 1;
    groups[g].nameText = kGroupNames[g];
  }
  for (const Row& row : kRows) {
    FileTypeEntry e;
    e.id = row.id;
    e.extension = row.extension;
    // For example, 3GP takes built-in string 110, while FLV, whose text is 0, takes its literal.
    e.description = row.text ? std::u16string(BuiltInText(row.text)) : std::u16string(row.literal);
    groups[row.group - 1].entries.push_back(std::move(e));
  }
  return groups;
}

const FileTypeEntry* FindShown(uint32_t id) {
  const auto& groups = FileTypeGroups();
  // Stops before group 7, so ids such as 87 (XLSX) give no extension or description.
  for (size_t g = 0; g < 6; ++g) {
    for (const FileTypeEntry& e : groups[g].entries) {
      if (e.id == id) return &e;
    }
  }
  return nullptr;
}

// Folds ASCII letters only; other characters compare as they are.
char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

const std::vector<FileTypeGroup>& FileTypeGroups() {
  static const std::vector<FileTypeGroup> groups = BuildGroups();
  return groups;
}

// For example, u"jpg" gives 32, and u"xlsx" gives 0 because its row is in group 7; the first
// matching entry wins.
uint32_t TypeOfExtension(std::u16string_view extension) {
  const auto& groups = FileTypeGroups();
  for (size_t g = 0; g < 6; ++g) {
    for (const FileTypeEntry& e : groups[g].entries) {
      if (e.extension.size() == extension.size() &&
          std::equal(extension.begin(), extension.end(), e.extension.begin(),
                     [](char16_t a, char16_t b) { return AsciiUpper(a) == AsciiUpper(b); })) {
        return e.id;
      }
    }
  }
  // 0 means no match, since no row uses id 0.
  return 0;
}

std::u16string ExtensionOfType(uint32_t id) {
  const FileTypeEntry* e = FindShown(id);
  return e ? e->extension : std::u16string();
}

std::u16string DescriptionOfType(uint32_t id) {
  const FileTypeEntry* e = FindShown(id);
  return e ? e->description : std::u16string();
}

void AllTypes(std::vector<FileTypeEntry>& out) {
  const auto& groups = FileTypeGroups();
  // Appends without clearing `out`.
  for (size_t g = 0; g < 6; ++g) out.insert(out.end(), groups[g].entries.begin(), groups[g].entries.end());
}

bool IsChosenType(const RawScanSettings& settings, uint32_t id) {
  const auto& chosen = settings.chosenTypes;
  return std::find(chosen.begin(), chosen.end(), id) != chosen.end();
}

namespace {
// Per thread, so a scan on another thread sees its own settings or none.
thread_local const RawScanSettings* t_scanSettings = nullptr;
}  // namespace

// Saves the earlier pointer so scopes can nest; the settings must outlive the scope.
RawScanScope::RawScanScope(const RawScanSettings& settings) : previous_(t_scanSettings) { t_scanSettings = &settings; }

RawScanScope::~RawScanScope() { t_scanSettings = previous_; }

uint64_t LargestCarvedFile() {
  // Outside any scope, the built-in default limit applies.
  return t_scanSettings ? t_scanSettings->largestCarvedFile : kDefaultLargestCarvedFile;
}

RawScanSettings DefaultRawScanSettings() {
  RawScanSettings settings;
  ChooseAllFileTypes(settings);
  return settings;
}

void ChooseAllFileTypes(RawScanSettings& settings) {
  std::vector<FileTypeEntry> all;
  AllTypes(all);
  // Cleared first, so the result holds exactly the shown types, in table order, and never a group
  // 7 id.
  settings.chosenTypes.clear();
  for (const FileTypeEntry& e : all) settings.chosenTypes.push_back(e.id);
}

}  // namespace zida
