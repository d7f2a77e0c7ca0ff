/*
 * Recognizes MP4 and 3GP files by the brand that follows a box size with two leading zero bytes.
 * Both types are sized by walking top-level boxes from the end of the first one. The walk adds
 * each box's 32-bit big-endian size to a running offset. That offset becomes the file size when a
 * box can't be read or has a size or type that ends the walk.
 */
#include <initializer_list>

#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

namespace {

// Caps the walk so a chain of small boxes can't run without end.
constexpr int kMaxBoxes = 500;

bool BrandIsOneOf(const uint8_t* sector, std::initializer_list<std::string_view> brands) {
  for (std::string_view b : brands) {
    // The brand text compared starts at offset 4, so it includes the "ftyp" box type before the
    // four brand letters. The comparison ignores case.
    if (EqualNoCase(sector + 4, b)) return true;
  }
  return false;
}

// Top-level boxes after the first; a box of any other type ends the file.
// Sizes are taken as 32-bit values.
int BoxWalk(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  uint32_t first = 0;
  // The walk starts past the first box, so its size must be usable. Zero and all ones are refused
  // here, as they are for later boxes.
  if (!ReadBe32(r, 0, first) || first == 0 || first == 0xFFFFFFFF) return 0;
  uint64_t p = first;
  for (int i = 0; i < kMaxBoxes; ++i) {
    if (p > limit) break;
    const uint8_t* b = r.ByteAt(p, 8);
    if (!b) break;
    const uint32_t size = ByteReader(b, 8).Be32(0);
    if (size == 0 || size == 0xFFFFFFFF) break;
    const uint8_t* type = b + 4;
    if (!EqualNoCase(type, "mdat") && !EqualNoCase(type, "moov") && !EqualNoCase(type, "free") &&
        !EqualNoCase(type, "moof") && !EqualNoCase(type, "mfra")) {
      break;
    }
    // For example, a first box of 24 bytes followed by a moov of 1000 bytes gives p = 1024.
    // Reading at 1024 then goes on to the next box or ends the walk.
    p += size;
  }
  record.size = p;
  return 1;
}

}  // namespace

// Two zero bytes match almost any sector, so Recognize does the real check on the brand.
void FileMP4Analyser::RegisterSignatures(SignatureTable& table) { AddKey(table, Key("\x00\x00")); }

int FileMP4Analyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (sector[0] != 0 || sector[1] != 0 || !BrandIsOneOf(sector, {"ftypisom", "ftypmp42", "ftypM4V "})) return 0;
  record.typeId = 41;
  return 1;
}

int FileMP4Analyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) { return BoxWalk(record, device); }

void File3GPAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, Key("\x00\x00")); }

int File3GPAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (sector[0] != 0 || sector[1] != 0 || !BrandIsOneOf(sector, {"ftyp3g2a", "ftyp3gp4", "ftyp3gp5"})) return 0;
  record.typeId = 1;
  return 1;
}

int File3GPAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) { return BoxWalk(record, device); }

}  // namespace zida
