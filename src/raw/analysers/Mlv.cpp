/*
 * Recognises MLV files by their "MLVI" block and sizes them by hopping from block to block until
 * one does not look like a block.
 */
#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

namespace {

bool Alnum(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

void FileAnalyser_mlv::RegisterSignatures(SignatureTable& table) { AddKey(table, "MLVI"); }

int FileAnalyser_mlv::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const ByteReader h(sector, 512);
  if (!StartsWith(sector, 512, "MLVI") || h.U32(4) < 52) return 0;
  const uint16_t fileNumber = h.U16(24), fileCount = h.U16(26);
  // A file of a multi-file set must have a number below the count; a lone file has both fields
  // zero.
  if (!(fileCount > fileNumber || (fileCount == 0 && fileNumber == 0))) return 0;
  record.typeId = 80;
  return 1;
}

// Walks the blocks, each named by four letters or digits and carrying its size.
int FileAnalyser_mlv::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  uint64_t p = 0;
  while (p <= limit) {
    const uint8_t* b = r.ByteAt(p, 8);
    if (!b) return 0;
    const uint32_t size = ByteReader(b, 8).U32(4);
    // A size below 16 ends the walk, which also keeps p moving forward; the end of the last good
    // block becomes the size.
    if (size < 16 || !Alnum(b[0]) || !Alnum(b[1]) || !Alnum(b[2]) || !Alnum(b[3])) break;
    p += size;
  }
  record.size = p;
  return 1;
}

}  // namespace zida
