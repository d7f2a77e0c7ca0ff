#include "raw/AnalyserSupport.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

namespace {

// The type of a RIFF file by its form type and its first chunk's id.
uint32_t RiffType(const uint8_t* h) {
  const uint8_t* form = h + 8;
  const uint8_t* chunk = h + 12;
  if (EqualNoCase(form, "WAVE") && EqualNoCase(chunk, "fmt ")) return 62;
  if (EqualNoCase(form, "AVI ") && EqualNoCase(chunk, "LIST")) return 7;
  if (EqualNoCase(form, "ACON") && (EqualNoCase(chunk, "LIST") || EqualNoCase(chunk, "anih"))) return 3;
  if (StartsWith(form, 4, "CMX1") && StartsWith(h + 20, 24, "{Corel Binary Meta File}")) return 13;
  if (EqualNoCase(form, "CARC") && EqualNoCase(chunk, "vrsn")) return 12;
  if (EqualNoCase(form, "CSL2") && EqualNoCase(chunk, "vrsn")) return 16;
  if (EqualNoCase(chunk, "vrsn")) {
    for (const char* cdr : {"CDR7", "CDR8", "cdr8", "CDR9", "CDRA", "CDRB", "CDRC"}) {
      if (EqualNoCase(form, cdr)) return 10;
    }
  }
  return 54;
}

// A four-character code: printable ASCII.
bool FourCc(const uint8_t* b) {
  for (int i = 0; i < 4; ++i) {
    if (b[i] < 0x20 || b[i] > 0x7E) return false;
  }
  return true;
}

}  // namespace

void FileRIFFAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "RIFF"); }

int FileRIFFAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  // Every writer names the form and the first chunk with four-character
  // codes; "RIFF" before anything else is only bytes that spell it.
  if (!StartsWith(sector, 512, "RIFF") || !FourCc(sector + 8) || !FourCc(sector + 12)) return 0;
  record.typeId = RiffType(sector);
  record.size = uint64_t{ByteReader(sector, 512).U32(4)} + 8;
  return 1;
}

}  // namespace zida
