#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

namespace {

// UTF-16 text compared with ASCII `text` without regard to ASCII case.
bool WideEqualNoCase(const uint8_t* bytes, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (bytes[2 * i + 1] != 0 || !EqualNoCase(bytes + 2 * i, text.substr(i, 1))) return false;
  }
  return true;
}

}  // namespace

void FileHTMAnalyser::RegisterSignatures(SignatureTable& table) {
  AddKey(table, "<HTML>");
  AddKey(table, "<html>");
  AddKey(table, "<!");
}

int FileHTMAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  bool html = EqualNoCase(sector, "<!DOCTYPE HTML") || EqualNoCase(sector, "<HTML>");
  if (!html && sector[0] == '<' && sector[1] == '!') {
    for (size_t i = 0; i <= 504 && !html; ++i) html = EqualNoCase(sector + i, "<HTML>");
  }
  if (!html) return 0;
  record.typeId = 30;
  return 1;
}

int FileHTMAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  // Pages run to many megabytes; where the closing tag is missing, the text
  // ends at the first byte that is not text (the zeros after a file, or the
  // binary data of the next one).
  static const EndMarker marker = [] {
    EndMarker m = MakeEndMarker("</HTML>");
    m.textOnly = true;
    return m;
  }();
  if (!FindEndMarker(record, device, marker)) return 0;
  // The closing tag found (not the limit reached): the line ending after it
  // belongs to the file.
  RawByteReader r(device, record.startSector);
  const uint8_t* tag = record.size >= marker.length ? r.ByteAt(record.size - marker.length, marker.length + 2) : nullptr;
  if (tag && EqualNoCase(tag, "</HTML>")) {
    if (tag[marker.length] == '\n') record.size += 1;
    else if (tag[marker.length] == '\r' && tag[marker.length + 1] == '\n') record.size += 2;
  }
  return 1;
}

void FileUnicodeHTMAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, Key("\xFF\xFE\x3C\x00")); }

int FileUnicodeHTMAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, Key("\xFF\xFE\x3C\x00"))) return 0;
  record.typeId = 30;
  return 1;
}

int FileUnicodeHTMAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  const uint8_t* head = r.ByteAt(0, 512);
  if (!head) return 0;
  if (!WideEqualNoCase(head + 2, "<HTML>") && !(head[4] == '!' && head[5] == 0)) return 0;
  bool found = false;
  for (size_t i = 2; i <= 498 && !found; i += 2) found = WideEqualNoCase(head + i, "<HTML>");
  if (!found) return 0;

  uint64_t p = 14;
  const uint64_t limit = LargestCarvedFile();
  while (p <= limit) {
    const uint8_t* c = r.ByteAt(p, 2);
    if (!c) return 0;
    const uint16_t ch = static_cast<uint16_t>(c[0] | (c[1] << 8));
    if (ch == 0xFFFF || ch == 0xFEFF || ch == 0) break;
    if (ch == '<') {
      const uint8_t* tag = r.ByteAt(p, 14);
      if (!tag) return 0;
      if (WideEqualNoCase(tag, "</HTML>")) {
        record.size = p + 16;
        return 1;
      }
    }
    p += 2;
  }
  record.size = p;
  return 1;
}

}  // namespace zida
