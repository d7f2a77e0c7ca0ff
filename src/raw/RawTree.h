#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"

namespace zida {

class IDIRBuildCallback;
class IIsClusterUsed;
class CRawFileSet;
struct CRawFileInfo;
class IStorageDev;

// Properties of carved files, of the "Raw Files" node and of its folders.
// Carved files have no times.
class CRAWFileProperties : public IFileProperties {
 public:
  // Names are kept up to 254 characters: the stored length is one byte that
  // counts the terminating zero.
  CRAWFileProperties(std::u16string_view name, uint64_t size, uint16_t attributes, uint16_t state);

  // Characters of the name, without the terminating zero.
  uint32_t GetNameLength() const override { return nameLength_ ? nameLength_ - 1u : 0u; }
  const char16_t* GetName() const override { return name_.c_str(); }
  uint64_t GetSize() const override { return size_; }
  uint16_t GetAttributes() const override { return attributes_; }
  void GetCreationTime(uint64_t& time) const override { time = 0; }
  void GetModificationTime(uint64_t& time) const override { time = 0; }
  void GetAccessTime(uint64_t& time) const override { time = 0; }
  uint16_t GetState() const override { return state_; }
  uint8_t GetCheckState() const override { return checkState_; }
  void SetCheckState(uint8_t state) override { checkState_ = state; }
  IDataRunList* GetDataRunList() const override { return runs_.get(); }
  uint32_t GetValidMask() const override { return kValidRawEntry; }
  uint8_t GetMark() const override { return mark_; }
  uint8_t SetMark(uint8_t mark) override;

  // Gives the file its run {start sector, size rounded up to sectors}, or
  // its two runs when it lies in two pieces.
  void SetRuns(const CRawFileInfo& record);
  void SetName(std::u16string_view name);

 private:
  std::u16string name_;
  uint8_t nameLength_ = 0;
  uint64_t size_ = 0;
  uint16_t attributes_ = 0;
  uint16_t state_ = 0;
  uint8_t checkState_ = kUnchecked;
  uint8_t mark_ = 0;
  std::unique_ptr<CRAWDataRunList> runs_;
};

// Turns the carved files of a result set into a "Raw Files" tree: one folder
// per type (named by its description), files "FILE%03d.EXT" in start-sector
// order, in subfolders of 300 once a type has more than 300 files. Files of
// size 0, of types not chosen, or starting in a cluster `clusterUse` reports
// as used (none given: every file) are left out. Returns null when the
// signature scan is off. A cancel from `callback` stops the loop and returns
// what was built so far; the caller decides whether to keep it. With
// `inThread` the work runs on a worker thread and this thread waits for it.
// Nothing is owned but the returned tree.
//
// With no partition found, the whole-disk tree is
// BuildRawTree(device, &rawFiles, nullptr, callback, false).
std::unique_ptr<CFileSystemNode> BuildRawTree(IStorageDev* device, CRawFileSet* files, IIsClusterUsed* clusterUse,
                                              IDIRBuildCallback* callback, bool inThread);

// Type folders hold at most this many files directly.
inline constexpr uint32_t kRawFilesPerFolder = 300;

}  // namespace zida
