/*
 * Recognises compiled help files by "ITSF", a header length of exactly 96 and two fixed class
 * identifiers at 24 and 40. It also checks the section table that follows the header. The size is
 * the 64-bit value at offset 104 of the first sector, so the device is never read.
 */
#include "raw/AnalyserSupport.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

namespace {

const std::string kClassId1 = Key("\x10\xFD\x01\x7C\xAA\x7B\xD0\x11\x9E\x0C\x00\xA0\xC9\x22\xE6\xEC");
const std::string kClassId2 = Key("\x11\xFD\x01\x7C\xAA\x7B\xD0\x11\x9E\x0C\x00\xA0\xC9\x22\xE6\xEC");

}  // namespace

void FileCHMAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "ITSF"); }

int FileCHMAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const ByteReader h(sector, 512);
  // The 96 at offset 8 is the header length, and it places the section table checked below at
  // offset 96.
  if (!StartsWith(sector, 512, "ITSF") || h.U32(8) != 96) return 0;
  if (!StartsWith(sector + 24, 16, kClassId1) || !StartsWith(sector + 40, 16, kClassId2)) return 0;
  // The header section table that follows the 96-byte header.
  if (h.U32(96) != 0x1FE || h.U32(100) != 0 || h.U32(112) != 0 || h.U32(116) != 0) return 0;
  record.typeId = 11;
  record.size = h.U64(104);
  return 1;
}

}  // namespace zida
