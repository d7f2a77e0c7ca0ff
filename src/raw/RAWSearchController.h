#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "catalogue/FileNode.h"
#include "catalogue/SearchController.h"
#include "raw/RawFileAnalyser.h"
#include "raw/RawFileSet.h"
#include "raw/TextCarver.h"

namespace zida {


// The signature-scan member of a whole-device scan: offers every sector to the
// analysers of the chosen file types and records each file start they
// recognise in the shared result set. Builds no tree itself (BuildRawTree does).
class CRAWSearchController : public IFileSystemSearchController {
 public:
  CRAWSearchController() = default;
  ~CRAWSearchController() override = default;

  // What the analysers read a file's further sectors through.
  void SetDevice(IStorageDev* device) override { device_ = device; }
  void SetChunkSectors(uint32_t) override {}
  // Builds the analyser list from the chosen types of the result set's
  // settings and the signature tables from it; no set, no analysers.
  void BeginSearch() override;
  void EndSearch() override {}
  int SearchSectors(uint64_t firstSector, uint64_t sectorCount, const ScanBlock& block,
                    ScanStatistics& statistics) override;
  void GetFoundPartitions(std::vector<CSearchedPartitionInfo*>&) override {}
  void SetRawFileSet(CRawFileSet* rawFiles) override { rawFiles_ = rawFiles; }
  int GetKind() override { return kControllerRaw; }
  std::unique_ptr<CFileNode> BuildDirectoryTree(CSearchedPartitionInfo*, IStorageDev*, uint32_t, uint32_t, uint32_t,
                                                IDIRBuildCallback*) override {
    return nullptr;
  }

  // The tables of the last BeginSearch: keyed entries sorted by key, then the
  // unkeyed ones in registration order.
  const SignatureTable& KeyedTable() const { return keyed_; }
  const SignatureTable& UnkeyedList() const { return unkeyed_; }
  const AnalyserList& Analysers() const { return analysers_; }

 private:
  // Examines one sector; takes the prepared record when an analyser recognises it.
  void ExamineSector(const uint8_t* sector, uint64_t sectorNumber, ScanStatistics& statistics);
  bool Take(IRawFileAnalyser* analyser, uint64_t sectorNumber, ScanStatistics& statistics);

  IStorageDev* device_ = nullptr;       // not owned
  CRawFileSet* rawFiles_ = nullptr;     // not owned
  AnalyserList analysers_;              // the analysers live as long as the controller
  SignatureTable keyed_;
  std::vector<uint16_t> keyedPrefixes_;  // first two key bytes of keyed_, big-endian, for the search
  std::vector<uint64_t> prefixBits_;     // one bit per two-byte prefix that starts a key
  SignatureTable unkeyed_;
  std::unique_ptr<CRawFileInfo> prepared_;
  std::unique_ptr<TextCarver> text_;    // when plain text is carved as well
};

// The carved files a whole-disk "Raw Files" tree lists: sized, of a chosen type.
uint64_t CountListedRawFiles(const CRawFileSet& rawFiles);

}  // namespace zida
