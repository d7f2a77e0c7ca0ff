#pragma once

// Helpers of the signature-scan tests: files laid into a memory disk at
// sector starts between random bytes, scanned through the real orchestrator.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "storage/MemoryStorageDev.h"
#include "fixtures/TestSupport.h"
#include "raw/FileTypeTable.h"
#include "raw/RAWSearchController.h"
#include "raw/RawFileSet.h"
#include "raw/RawScanSettings.h"
#include "scan/IntelligentSearchController.h"

namespace zida::test {

// A disk of random sectors with files placed at chosen sector starts.
class CarveDisk {
 public:
  explicit CarveDisk(uint64_t sectors, uint32_t seed = 7) : dev(sectors) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> s(512);
    for (uint64_t i = 0; i < sectors; ++i) {
      for (auto& b : s) b = static_cast<uint8_t>(rng());
      dev.WriteSector(i, s);
    }
  }
  // Places `bytes` at `sector`; the tail of its last sector keeps the random bytes.
  void Place(uint64_t sector, const std::string& bytes) { dev.Write(sector, bytes.data(), bytes.size()); }
  // The bytes the disk holds from `sector` on.
  std::string BytesAt(uint64_t sector, uint64_t length) {
    std::string out(((length + 511) / 512) * 512, '\0');
    dev.ReadSectors(out.data(), sector, out.size() / 512);
    out.resize(length);
    return out;
  }

  CMemoryStorageDev dev;
};

// Scans the whole disk with the signature controller only, as a scan does:
// through the read-ahead cache, block by block.
inline void Carve(IStorageDev& dev, CRAWSearchController& controller, CRawFileSet& set) {
  controller.SetRawFileSet(&set);
  CIntelligentSearchController scan(&dev);
  scan.AddController(&controller);
  ASSERT_EQ(scan.RunScan(nullptr), 1);
}

inline std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// A size the carving rules give, as a carved file ends: at the largest
// carved file, or at the end of the device when the file starts at `sector`.
inline uint64_t BoundedSize(uint64_t ruleSize, IStorageDev& dev, uint64_t sector) {
  const uint64_t left = sector < dev.GetSectorCount() ? (dev.GetSectorCount() - sector) * 512 : 0;
  return std::min({ruleSize, LargestCarvedFile(), left});
}

// ImageMagick, as opposed to a stand-in that only converts some files.
inline bool HaveImageMagick() {
  if (!HaveTool("convert")) return false;
  const CommandResult r = RunCommand({"convert", "-version"});
  return r.status == 0 && r.out.find("ImageMagick") != std::string::npos;
}

inline std::string SamplePath(const std::string& relative) { return TestDataDir() + "/formats/" + relative; }

}  // namespace zida::test
