/*
 * Recognises FLV files by "FLV" version 1, flags limited to bits 0x01 and 0x04, and a header
 * length of at least 9. DetermineSize walks the tags from the header's end. It checks each stored
 * previous-tag size against the last data size and stops at the first implausible tag header.
 */
#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

void FileAnalyser_flv::RegisterSignatures(SignatureTable& table) { AddKey(table, Key("FLV\x01")); }

int FileAnalyser_flv::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const ByteReader h(sector, 512);
  if (!StartsWith(sector, 512, Key("FLV\x01")) || (h.U8(4) & ~0x05) != 0 || h.Be32(5) < 9) return 0;
  record.typeId = static_cast<uint32_t>(typeId);
  return 1;
}

// Walks the tags, each preceded by the size of the one before it. The file
// ends after the last tag's trailing size field.
int FileAnalyser_flv::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  const uint8_t* head = r.ByteAt(0, 9);
  if (!head) return 0;
  // The walk starts at the header length read from bytes 5 to 8.
  uint64_t p = ByteReader(head, 9).Be32(5);
  uint32_t previousData = 0;
  const uint64_t limit = LargestCarvedFile();
  while (p <= limit) {
    const uint8_t* b = r.ByteAt(p, 15);
    if (!b) return 0;
    const ByteReader t(b, 15);
    const uint32_t previousTag = t.Be32(0);
    // The previous-tag field passes if it is zero or equals the last data size plus 11. It also
    // passes if only its first two bytes equal that value.
    if (previousTag != 0 && previousTag != previousData + 11 && t.Be16(0) != previousData + 11) return 0;
    const uint32_t dataSize = static_cast<uint32_t>(t.Be(5, 3));
    // A tag type above 63, zero data or a non-zero stream id means no further tag. The size then
    // ends after the 4-byte trailing size field.
    if (t.U8(4) > 63 || dataSize == 0 || t.Be(12, 3) != 0) {
      record.size = p + 4;
      return 1;
    }
    // Each step covers a 4-byte size field, an 11-byte tag header and the data. With a 9-byte
    // header and 100 bytes of data, the next p is 124.
    p += 15 + uint64_t{dataSize};
    previousData = dataSize;
  }
  record.size = p;
  return 1;
}

}  // namespace zida
