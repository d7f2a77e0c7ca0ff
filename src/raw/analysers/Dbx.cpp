/*
 * Recognises mail folders that start with any of five keys. The size is taken from the 32-bit
 * value at offset 124 of the first sector, with no device read.
 */
#include "raw/AnalyserSupport.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

namespace {

// Both RegisterSignatures and Recognize use this one list, so a key added here is registered and
// accepted together. Four keys are 16 bytes long and one is 8.
const std::string kDbxKeys[] = {
    Key("\xCF\xAD\x12\xFE\xC5\xFD\x74\x6F\x66\xE3\xD1\x11\x9A\x4E\x00\xC0"),
    Key("\xCF\xAD\x12\xFE\xC6\xFD\x74\x6F\x66\xE3\xD1\x11\x9A\x4E\x00\xC0"),
    Key("\xCF\xAD\x12\xFE\xC7\xFD\x74\x6F\x66\xE3\xD1\x11\x9A\x4E\x00\xC0"),
    Key("\xCF\xAD\x12\xFE\x30\x9D\xFE\x26\x8F\x1A\xD2\x11\xAA\xBF\x00\x60"),
    Key("JMF6\x03\x00\x10\x00"),
};

}  // namespace

void FileDBXAnalyser::RegisterSignatures(SignatureTable& table) {
  for (const std::string& key : kDbxKeys) AddKey(table, key);
}

int FileDBXAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  bool known = false;
  // Once a key has matched, `known` stays true and the remaining compares are skipped.
  for (const std::string& key : kDbxKeys) known = known || StartsWith(sector, 512, key);
  if (!known) return 0;
  record.typeId = 18;
  record.size = ByteReader(sector, 512).U32(124);
  return 1;
}

}  // namespace zida
