/*
 * Recognises the file system that begins at a given sector of a device by trying NTFS, FAT, exFAT
 * and an encrypted-volume signature in turn. Each probe reads its own boot data and fills the
 * shared VolumeProbe only once it has matched. The NTFS probe takes its label from MFT record 3
 * through ReadNtfsVolumeLabel, and every label kept is at most 128 UTF-16 units.
 */
#include "devices/FileSystemProbe.h"

#include <array>
#include <vector>

#include "core/ByteReader.h"
#include "formats/ExFATVolume.h"
#include "formats/FATBootSector.h"
#include "formats/FATDirEntry.h"
#include "formats/NTFSStructures.h"
#include "storage/PartitionDevice.h"

namespace zida {

namespace {

constexpr uint64_t kVolumeRecord = 3;
constexpr size_t kLabelValueLimit = 1024;  // the value must end inside the record's first 1 KiB
constexpr size_t kMaxLabel = 128;

void CapLabel(std::u16string& label) {
  if (label.size() > kMaxLabel) label.resize(kMaxLabel);
}

bool ProbeNtfs(IStorageDev& device, uint64_t start, VolumeProbe* probe) {
  std::array<uint8_t, 512> sector {};
  if (!device.ReadSectors(sector.data(), start, 1) || !IsNtfsBootSector(sector)) return false;
  const NtfsBootSector boot = DecodeNtfsBootSector(sector);
  probe->fileSystem = kFsNtfs;
  // The field's low 32 bits, counted in the volume's own sectors.
  probe->sizeSectors = uint64_t{static_cast<uint32_t>(boot.totalSectors)} * (boot.bytesPerSector / 512);
  probe->sectorsPerCluster = boot.ClusterSectors();
  probe->label = ReadNtfsVolumeLabel(device, start, sector);
  return true;
}

bool ProbeFat(IStorageDev& device, uint64_t start, VolumeProbe* probe) {
  std::array<uint8_t, 4 * 512> sectors {};
  if (!device.ReadSectors(sectors.data(), start, 4)) return false;
  const FATBootSector boot(std::span<const uint8_t>(sectors.data(), 512));
  if (!boot.IsFAT()) return false;
  probe->fileSystem = boot.GetType();
  probe->sizeSectors = boot.TotalSectors();
  std::u16string label;
  // A label that cannot be read leaves whatever probe->label held before; that value is still
  // capped below.
  if (ReadVolumeLabel(device, start, boot, label)) probe->label = label;
  CapLabel(probe->label);
  return true;
}

bool ProbeExFat(IStorageDev& device, uint64_t start, VolumeProbe* probe) {
  CVolumeDev volumeView(&device, start);
  ExFATVolume volume;
  const bool ok = OpenExFATVolume(volume, volumeView) == kExFatOk;
  if (ok) {
    probe->fileSystem = kFsExFat;
    // The length counts the volume's own sectors; sizes here are 512-byte sectors.
    const uint8_t shift = volume.boot.bytesPerSectorShift;
    // A shift of 12 (4096-byte sectors) and a length of 1000 give 8000; a shift of 9, or one
    // outside 10-12, leaves the length as it stands.
    probe->sizeSectors = shift > 9 && shift <= 12 ? volume.boot.volumeLength << (shift - 9) : volume.boot.volumeLength;
    probe->label = volume.label;
    CapLabel(probe->label);
  }
  // Closed on success and failure alike, after the label has been copied out.
  CloseExFATVolume(volume);
  return ok;
}

bool ProbeBitLocker(IStorageDev& device, uint64_t start, VolumeProbe* probe) {
  std::array<uint8_t, 512> sector {};
  if (!device.ReadSectors(sector.data(), start, 1) || !LooksLikeBitLocker(sector)) return false;
  probe->fileSystem = kFsBitLocker;
  // No size or label is taken from an encrypted volume; both are reset.
  probe->sizeSectors = 0;
  probe->label.clear();
  return true;
}

}  // namespace

std::u16string ReadNtfsVolumeLabel(IStorageDev& device, uint64_t start, std::span<const uint8_t> bootSector) {
  const NtfsBootSector boot = DecodeNtfsBootSector(bootSector);
  const uint64_t recordSize = FileRecordSize(boot);
  // Records of 512 to 65536 bytes in whole sectors only; any other size gives no label.
  if (recordSize < 512 || recordSize % 512 != 0 || recordSize > 65536) return {};
  const uint64_t recordSectors = recordSize / 512;
  const uint64_t k = boot.ClusterSectors();
  if (k == 0 || boot.mftLcn > (UINT64_MAX - start) / 8192) return {};  // hostile cluster number: no wrap-around
  // With start 2048, an MFT at cluster 4, 8 sectors per cluster and 1024-byte records, record 3
  // begins at 2048 + 32 + 6 = 2086.
  const uint64_t sector = start + boot.mftLcn * k + kVolumeRecord * recordSectors;
  std::vector<uint8_t> record(recordSize);
  if (!device.ReadSectors(record.data(), sector, recordSectors)) return {};
  if (!IsValidFileRecord(record) || !ApplyFixups(record)) return {};
  bool isVolume = false;
  // Every file-name attribute is visited by index until none is found; one named "$Volume" is
  // enough.
  for (int i = 0; const auto attr = FindAttribute(record, kAttrFileName, i); ++i) {
    if (const auto name = ReadFileName(*attr); name && name->name == u"$Volume") isVolume = true;
  }
  if (!isVolume) return {};
  const auto attr = FindAttribute(record, kAttrVolumeName);
  if (!attr || attr->header.nonResident) return {};
  const size_t valueEnd = attr->offset + attr->header.valueOffset + attr->header.valueLength;
  if (valueEnd > kLabelValueLimit) return {};
  const ConstBytes value = attr->ResidentValue();
  std::u16string label;
  ByteReader r(value);
  // Two bytes per unit; an odd trailing byte is dropped and reading stops at 128 units.
  for (size_t i = 0; i + 1 < value.size() && label.size() < kMaxLabel; i += 2) label.push_back(r.U16(i));
  return label;
}

bool DetectFileSystem(IStorageDev& device, uint64_t start, VolumeProbe* probe) {
  return ProbeNtfs(device, start, probe) || ProbeFat(device, start, probe) || ProbeExFat(device, start, probe) ||
         ProbeBitLocker(device, start, probe);
}

}  // namespace zida
