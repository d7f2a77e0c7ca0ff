#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "raw/RawFileSet.h"

namespace zida {

class IStorageDev;
class IRawFileAnalyser;
class CRAWSearchController;

// A signature through which sectors reach an analyser. Keyed entries (offset
// 0) are matched on the sector's first two bytes; an entry with a non-zero
// offset is unkeyed and its analyser is asked about every candidate sector.
struct SignatureEntry {
  std::string key;                       // raw bytes
  IRawFileAnalyser* analyser = nullptr;  // not owned
  uint32_t keyOffset = 0;
};
using SignatureTable = std::vector<SignatureEntry>;

// One file-format family of the signature scan.
class IRawFileAnalyser {
 public:
  virtual ~IRawFileAnalyser() = default;

  // Appends this analyser's signature entries.
  virtual void RegisterSignatures(SignatureTable& table) = 0;
  // Called only when recognition left the size at 0: finds the size and
  // stores it in the record. Reads past the first sector through `device`.
  virtual int DetermineSize(CRawFileInfo& record, IStorageDev* device) { return 1; }
  // `sector` holds the 512 bytes of one sector. Non-zero when a file of this
  // format starts there; then the record's type (and, when the header gives
  // it, its size) is set. Every analyser checks its whole key itself: the
  // scan matched only the first two bytes.
  virtual int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) = 0;

  // The analyser's own type id, the one the factory's cover rule looks at.
  int typeId = -1;

 protected:
  void AddKey(SignatureTable& table, std::string key, uint32_t offset = 0) {
    table.push_back(SignatureEntry{std::move(key), this, offset});
  }
};

using AnalyserList = std::vector<std::unique_ptr<IRawFileAnalyser>>;

// Adds the analysers of a type unless one already in the list covers it.
void AddAnalysersForType(uint32_t typeId, AnalyserList& list);
// Empties the list and adds the analysers of every chosen id, in order.
void BuildAnalyserList(const std::vector<uint32_t>& chosenTypes, AnalyserList& list);

}  // namespace zida
