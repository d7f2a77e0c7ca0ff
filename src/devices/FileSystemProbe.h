#pragma once

#include <cstdint>

#include "partition/PartitionTable.h"

namespace zida {

// Probes the sectors at `start` of `device` for NTFS, FAT, exFAT and an
// encrypted volume, in that order; the first that succeeds wins. The caller
// presets probe->fileSystem to 7.
bool DetectFileSystem(IStorageDev& device, uint64_t start, VolumeProbe* probe);

// The $VOLUME_NAME of MFT record 3 ("$Volume") of an NTFS volume at `start`;
// empty when the record cannot be read or is not the volume record.
std::u16string ReadNtfsVolumeLabel(IStorageDev& device, uint64_t start, std::span<const uint8_t> bootSector);

}  // namespace zida
