#pragma once

#include <cstdint>
#include <vector>

namespace zida {

// The scan options the signature engine reads. One process-wide record; the
// page flow (or zida-cli) fills the chosen types before a scan.
struct RawScanSettings {
  bool signatureScan = true;       // the RAW controller takes part in a scan
  bool signatureScanOnly = false;  // the FAT and NTFS controllers are left out
  // Upper bound on the sizes and offsets the analysers follow inside one file.
  uint64_t largestCarvedFile = 50'000'000;
  // Plain-text files (no signature) are carved as well. Off by default: a used
  // disk holds a great many text fragments.
  bool carveText = false;
  // Type ids the signature scan looks for, in the order they were chosen.
  std::vector<uint32_t> chosenTypes;
};

RawScanSettings& GetRawScanSettings();

// Chooses every type of the file-type table, in table order, as the mode
// controller does for a whole-disk recovery.
void ChooseAllFileTypes(RawScanSettings& settings);

// The largest-carved-file setting (L).
inline uint64_t LargestCarvedFile() { return GetRawScanSettings().largestCarvedFile; }

}  // namespace zida
