#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "raw/RawScanSettings.h"

namespace zida {

class IRawFileAnalyser;

// The record of one carved file.
struct CRawFileInfo {
  uint64_t startSector = 0;  // absolute sector of the scanned device
  uint64_t size = 0;         // bytes; 0 until known
  uint32_t typeId = 0;       // set by Recognize; may differ from the analyser's own id
  uint16_t analyserTypeId = 0xFFFF;
  IRawFileAnalyser* analyser = nullptr;  // not owned; lives as long as the controller that found the file
  // A file written in two pieces: its first `firstPieceBytes` (whole sectors)
  // from the start sector, the rest after `gapSectors` sectors that hold
  // something else. 0: one piece.
  uint64_t firstPieceBytes = 0;
  uint64_t gapSectors = 0;
};

// Forward iteration over carved-file records.
class IIterator {
 public:
  virtual ~IIterator() = default;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool IsDone() = 0;
  virtual CRawFileInfo* Current() = 0;
};

// The result set of the signature scan, shared by every controller of a scan:
// the carved files ordered by start sector, at most one per sector. The set
// owns its records, and the settings the scan that fills it runs with (every
// type chosen unless told otherwise). One cursor (First/Next/Current) per set.
class CRawFileSet : public IIterator {
 public:
  CRawFileSet() : settings_(DefaultRawScanSettings()) {}
  explicit CRawFileSet(RawScanSettings settings) : settings_(std::move(settings)) {}
  CRawFileSet(const CRawFileSet&) = delete;
  CRawFileSet& operator=(const CRawFileSet&) = delete;

  void First() override { cursor_ = records_.begin(); }
  void Next() override {
    if (cursor_ != records_.end()) ++cursor_;
  }
  bool IsDone() override { return cursor_ == records_.end(); }
  CRawFileInfo* Current() override { return cursor_ == records_.end() ? nullptr : cursor_->second.get(); }

  // Takes the record. When the set already holds one at the same start
  // sector, or as many as the settings' maxCarvedFiles, the new one is
  // dropped and null is returned.
  CRawFileInfo* Insert(std::unique_ptr<CRawFileInfo> record);
  // Records dropped for the cap (the first one dropped is logged).
  uint64_t DroppedForCap() const { return droppedForCap_; }
  // The record starting at exactly `startSector`, or null.
  CRawFileInfo* Find(uint64_t startSector) const;
  // Every record in start-sector order, without the shared cursor.
  template <typename F>
  void ForEach(F&& f) const {
    for (const auto& [sector, record] : records_) f(*record);
  }
  uint64_t Count() const { return records_.size(); }
  void Clear();

  // What the signature scan looks for; set before the scan, read after it.
  RawScanSettings& Settings() { return settings_; }
  const RawScanSettings& Settings() const { return settings_; }

 private:
  RawScanSettings settings_;
  std::map<uint64_t, std::unique_ptr<CRawFileInfo>> records_;
  std::map<uint64_t, std::unique_ptr<CRawFileInfo>>::iterator cursor_ = records_.end();
  uint64_t droppedForCap_ = 0;
};

// The name the tree builder and the scan know the set by.
using SetIterator = CRawFileSet;

}  // namespace zida
