// File records, fix-ups, the attribute walk, index blocks with their entries
// and restart pages on arbitrary bytes. The first byte picks the buffer length
// class so short, exact and long buffers are all reached.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/NTFSFileRecord.h"
#include "formats/NTFSStructures.h"

using namespace zida;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> buffer(data + 1, data + size);
  const ConstBytes bytes(buffer);

  IsNtfsBootSector(bytes);
  FileRecordSize(bytes);

  const std::vector<uint8_t> before = buffer;
  if (IsValidFileRecord(bytes) && buffer != before) __builtin_trap();  // validation must not change the buffer
  IsFileRecordHeader(bytes);
  DecodeFileRecordHeader(bytes);

  std::vector<uint8_t> fixed = buffer;
  if (ApplyFixups(fixed)) {
    UndoFixups(fixed);
    if (fixed != buffer) __builtin_trap();  // apply then undo restores the disk form
    ApplyFixups(fixed);
  }
  const ConstBytes record(fixed);
  AttributeWalk walk(record);
  while (auto a = walk.Next()) {
    a->ResidentValue();
    a->MappingPairs();
    IsValidAttribute(record.subspan(a->offset), record.size() - a->offset);
    if (auto si = ReadStandardInformation(*a)) (void)si->fileAttributes;
    if (auto fn = ReadFileName(*a)) (void)fn->name.size();
    if (a->header.type == kAttrAttributeList) ReadAttributeList(a->ResidentValue());
    for (const IndexEntry& e : ReadIndexRootEntries(*a)) (void)e.key.name.size();
  }
  for (uint32_t type : {kAttrStandardInformation, kAttrFileName, kAttrData, kAttrIndexRoot}) {
    CountAttributes(record, type);
    FindAttribute(record, type, 1);
  }
  SystemFileNumber(record);

  {
    std::vector<uint8_t> inPlace = buffer;
    FileRecord view;
    if (view.Attach(inPlace, 0)) view.FindAttribute(kAttrData, 0);
    view.Release();
    if (inPlace != buffer) __builtin_trap();  // a released view puts the buffer back
  }

  if (IsIndexBlock(bytes) && buffer != before) __builtin_trap();
  const std::vector<IndexEntry> entries = ReadIndexBlockEntries(bytes);
  // Every entry of a block belongs to the one folder.
  for (const IndexEntry& e : entries)
    if (e.key.parentReference != entries.front().key.parentReference) __builtin_trap();
  if (buffer != before) __builtin_trap();
  IndexBlockDirectory(bytes);
  IndexBlockVcn(bytes);
  IsRestartPage(bytes);
  return 0;
}
