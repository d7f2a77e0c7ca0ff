#pragma once

#include <cstdint>
#include <vector>

namespace zida {

inline constexpr uint64_t kDefaultLargestCarvedFile = 50'000'000;
// Carved files one scan keeps: far above any real disk, low enough that
// their records (about a hundred bytes each) cannot take all memory.
inline constexpr uint64_t kMaxCarvedFiles = 20'000'000;

// The options of one signature scan. Each scan carries its own copy (the
// carved-file set holds it), so two scans never share or race on them.
struct RawScanSettings {
  bool signatureScan = true;       // the RAW controller takes part in a scan
  bool signatureScanOnly = false;  // the FAT and NTFS controllers are left out
  // Upper bound on the sizes and offsets the analysers follow inside one file.
  uint64_t largestCarvedFile = kDefaultLargestCarvedFile;
  // Plain-text files (no signature) are carved as well. Off by default: a used
  // disk holds a great many text fragments.
  bool carveText = false;
  // Carved files kept at most; the scan keeps the first ones it finds.
  uint64_t maxCarvedFiles = kMaxCarvedFiles;
  // Type ids the signature scan looks for, in the order they were chosen.
  std::vector<uint32_t> chosenTypes;
};

// Chooses every type of the file-type table, in table order, as the mode
// controller does for a whole-disk recovery.
void ChooseAllFileTypes(RawScanSettings& settings);
// The settings of a whole-disk recovery: every type chosen, the default limit.
RawScanSettings DefaultRawScanSettings();

// The largest-carved-file setting (L) of the scan running on this thread: the
// RAW controller installs its settings (RawScanScope) around every call into
// an analyser. Outside a scan, the default.
uint64_t LargestCarvedFile();

// Makes `settings` the ones LargestCarvedFile answers from on this thread
// until the scope ends; scopes nest.
class RawScanScope {
 public:
  explicit RawScanScope(const RawScanSettings& settings);
  ~RawScanScope();
  RawScanScope(const RawScanScope&) = delete;
  RawScanScope& operator=(const RawScanScope&) = delete;

 private:
  const RawScanSettings* previous_;
};

}  // namespace zida
