/*
 * Sizes EBML files from their first sector. Recognize checks only the EBML magic. DetermineSize
 * skips the EBML header, reads the size of the segment that follows it, and names the kind from
 * the header's DocType.
 */
#include <optional>

#include "raw/AnalyserSupport.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

namespace {

struct VarInt {
  uint64_t value;
  uint32_t length;
  bool unknown;  // every value bit set: the writer did not know the size
};

// An EBML variable-length integer at `offset` of the sector.
std::optional<VarInt> ReadVarInt(const uint8_t* sector, size_t offset) {
  // A zero first byte would need more than eight length bytes, so it is refused. The length is one
  // plus the count of leading zero bits: 0x9F is one byte of value 31, and 0x40 0x02 is two bytes
  // of value 2.
  if (offset >= 512 || sector[offset] == 0) return std::nullopt;
  uint32_t n = 1;
  while (!(sector[offset] & (0x80 >> (n - 1)))) ++n;
  if (offset + n > 512) return std::nullopt;
  uint64_t value = sector[offset] & (0xFF >> n);
  for (uint32_t i = 1; i < n; ++i) value = (value << 8) | sector[offset + i];
  return VarInt{value, n, value == (uint64_t{1} << (7 * n)) - 1};
}

}  // namespace

void FileAnalyser_mkv::RegisterSignatures(SignatureTable& table) { AddKey(table, Key("\x1A\x45\xDF\xA3")); }

int FileAnalyser_mkv::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, Key("\x1A\x45\xDF\xA3"))) return 0;
  record.typeId = 77;
  return 1;
}

// The EBML header and the segment's size, both in the first sector; the
// document type names the kind.
int FileAnalyser_mkv::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  const uint8_t* s = r.ByteAt(0, 512);
  if (!s) return 0;
  const auto header = ReadVarInt(s, 4);
  if (!header) return 0;
  const uint64_t headerStart = 4 + header->length;
  // The header must end inside the sector, because the segment ID has to be read right after it.
  if (headerStart >= 512 || header->value > 512) return 0;
  const uint64_t p = headerStart + header->value;
  if (p + 4 >= 512 || !StartsWith(s + p, 4, Key("\x18\x53\x80\x67"))) return 0;
  const auto segment = ReadVarInt(s, p + 4);
  if (!segment) return 0;
  const uint64_t segmentStart = p + 4 + segment->length;
  const uint64_t segmentSize = segment->unknown ? 0 : segment->value;

  bool typed = false;
  for (uint64_t i = headerStart; i + 1 < p && !typed; ++i) {
    // DocType elements (ID 42 82) are found by scanning the header byte by byte, not by walking
    // its elements.
    if (s[i] != 0x42 || s[i + 1] != 0x82) continue;
    const auto length = ReadVarInt(s, i + 2);
    if (!length) continue;
    const uint64_t text = i + 2 + length->length;
    if (text + length->value > 512) continue;
    const std::string_view docType(reinterpret_cast<const char*>(s + text), length->value);
    record.typeId = docType == "matroska" ? 77 : docType == "webm" ? 78 : 79;
    typed = true;
  }
  // A segment of unknown size leaves the file unsized.
  if (!typed || segmentSize == 0) return 0;
  record.size = segmentStart + segmentSize;
  return 1;
}

}  // namespace zida
