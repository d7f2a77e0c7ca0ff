#include <string>
#include <string_view>

#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

namespace {

const std::string kOleKey = Key("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
// A directory that cannot be read still gives a plain compound file up to this size.
constexpr uint64_t kUnreadDirectoryLimit = 0xA00000;

// Sector s of the file follows the 512-byte header.
uint64_t SectorOffset(uint32_t s) { return (uint64_t{s} + 1) * 512; }

// Counts the used table-sector numbers of a list and remembers the last one.
void CountTableSectors(const ByteReader& list, size_t offset, size_t count, uint32_t& used, uint32_t& last,
                       bool& haveLast) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t s = list.U32(offset + i * 4);
    if (s == kFree) continue;
    ++used;
    last = s;
    haveLast = true;
  }
}

// The UTF-16 name of a 128-byte directory entry, up to its terminator.
std::u16string EntryName(const ByteReader& dir, int entry) {
  std::u16string name;
  for (size_t i = 0; i < 32; ++i) {
    const char16_t c = dir.U16(entry * 128 + i * 2);
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

}  // namespace

void FileOLEAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, kOleKey); }

int FileOLEAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, kOleKey)) return 0;
  record.typeId = 43;
  return 1;
}

int FileOLEAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  uint8_t header[512];
  {
    const uint8_t* p = r.ByteAt(0, 512);
    if (!p) return 0;
    std::memcpy(header, p, 512);
  }
  const ByteReader h(header, 512);
  uint32_t tableSectors = 0, last = 0;
  bool haveLast = false;
  CountTableSectors(h, 76, 109, tableSectors, last, haveLast);

  // The extension sectors list further table sectors. Their numbers only
  // grow, and no chain can be longer than the largest file we carve.
  const uint64_t limit = LargestCarvedFile();
  const uint64_t maxChain = limit / 512 + 1;
  // A sector the file cannot reach within the largest carved file is not read.
  auto sectorAt = [&](uint32_t s) { return SectorOffset(s) < limit ? r.ByteAt(SectorOffset(s), 512) : nullptr; };
  uint32_t next = h.U32(68);
  for (uint64_t n = 0; next != kEndOfChain && next != kFree && n < maxChain; ++n) {
    const uint8_t* p = sectorAt(next);
    if (!p) return 0;
    const ByteReader ext(p, 512);
    CountTableSectors(ext, 0, 127, tableSectors, last, haveLast);
    const uint32_t following = ext.U32(127 * 4);
    if (following == kFree || following <= next) break;
    next = following;
  }
  // With no table sector listed there is nothing to size the file by.
  if (tableSectors == 0 || !haveLast) return 0;

  const uint8_t* lastTable = sectorAt(last);
  if (!lastTable) return 0;
  const ByteReader t(lastTable, 512);
  uint32_t usedInLast = 0;
  for (int e = 127; e >= 0; --e) {
    if (t.U32(e * 4) != kFree) {
      usedInLast = static_cast<uint32_t>(e) + 1;
      break;
    }
  }
  const uint64_t usedSectors = (uint64_t{tableSectors} - 1) * 128 + usedInLast;
  uint64_t size = (usedSectors + 1) * 512;

  const uint8_t* d = sectorAt(h.U32(48));
  if (!d) {
    if (size > kUnreadDirectoryLimit) return 0;
    record.typeId = 38;
    record.size = size;
    return 1;
  }
  const ByteReader dir(d, 512);
  std::u16string names[4];
  for (int i = 0; i < 4; ++i) names[i] = EntryName(dir, i);

  uint32_t kind = 38;
  for (const auto& n : names) {
    if (n == u"WordDocument") kind = 20;
  }
  if (names[1] == u"Workbook" || names[1] == u"Book" || names[2] == u"Workbook" || names[2] == u"Book") kind = 66;
  if (names[1] == u"PowerPoint Document" || names[2] == u"PowerPoint Document" ||
      names[3] == u"PowerPoint Document" || names[1].starts_with(u"Pictures") || names[1] == u"PP40") {
    kind = 47;
  }
  if (names[1] == u"Scene") kind = 34;
  if (names[1] == u"VisioDocument") {
    kind = 61;
    size += 1024;  // the table leaves out the drawing's last two sectors
  }
  if (names[1] == u"PerfectOffice_MAIN" && names[2] == u"PerfectOffice_OBJECTS") {
    kind = 63;
    bool zeroClass = true;
    for (size_t i = 0; i < 16; ++i) zeroClass = zeroClass && dir.U8(80 + i) == 0;
    if (names[3] == u"\x05SummaryInformation") kind = 56;
    else if (zeroClass) kind = 64;
  }
  if (names[1] == u"Objects" && names[2] == u"Quill" && names[3] == u"Escher") kind = 48;
  if (names[1] == u"NativeContent_MAIN") kind = 52;
  if (names[1] == u"\x01" u"CompObj" && names[2] == u"   19" && names[3] == u"   29") kind = 42;
  if (names[1] == u"PropData" && names[2] == u"Forms" && names[3] == u"Reports") kind = 2;

  record.typeId = kind;
  record.size = size;
  return 1;
}

void FileLowDocAnalyser::RegisterSignatures(SignatureTable& table) {
  AddKey(table, Key("\xDB\xA5\x2D\x00"));
  AddKey(table, Key("\x94\xA6\x2E\x00"));
}

int FileLowDocAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, Key("\xDB\xA5\x2D\x00")) && !StartsWith(sector, 512, Key("\x94\xA6\x2E\x00"))) {
    return 0;
  }
  const ByteReader h(sector, 512);
  const uint64_t bytes = uint64_t{h.U32(292)} + h.U16(296);
  record.typeId = 20;
  record.size = (bytes + 511) / 512 * 512;
  return 1;
}

}  // namespace zida
