/*
 * Opens a whole disk read-only, either by its place in the platform's disk list or by its device
 * path. The size comes from the geometry, the byte length and READ CAPACITY answers, and is stored
 * so that ReadSectors can clamp reads to it; until GetSectorCount has run, every read fails.
 * Identity fields come from sysfs and are cleaned, and they are combined into the listed display
 * name; QueryDiskIdentity also stores the bus type into the disk object.
 */
#include "storage/DiskDev.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/Text.h"
#include "core/Types.h"
#include "platform/Sysfs.h"

namespace zida {

namespace {

// At most kIdentityFieldSize - 1 bytes are copied and a terminator is always written, so longer
// values are cut.
void CopyField(char (&field)[kIdentityFieldSize], const std::string& value) {
  const size_t n = std::min(value.size(), kIdentityFieldSize - 1);
  std::memcpy(field, value.data(), n);
  field[n] = 0;
}

}  // namespace

CDiskDev::CDiskDev(int diskNumber) : diskNumber_(diskNumber) {
  // An out-of-range number leaves the descriptor invalid and openError_ at 0.
  if (diskNumber < 0 || diskNumber > 31) return;
  const auto disks = platform::ListWholeDisks();
  if (static_cast<size_t>(diskNumber) >= disks.size()) {
    openError_ = ENOENT;
    return;
  }
  sysName_ = disks[static_cast<size_t>(diskNumber)];
  path_ = "/dev/" + sysName_;
  fd_ = platform::OpenReadOnly(path_, &openError_);
}

CDiskDev::CDiskDev(const std::string& devicePath) : path_(devicePath) {
  fd_ = platform::OpenReadOnly(devicePath, &openError_);
  if (!fd_.Valid()) return;
  // diskNumber_ stays -1 when the kernel name is empty or not in the whole-disk list.
  sysName_ = platform::BlockDeviceName(fd_.Get());
  const auto disks = platform::ListWholeDisks();
  const auto it = std::find(disks.begin(), disks.end(), sysName_);
  if (!sysName_.empty() && it != disks.end()) diskNumber_ = static_cast<int>(it - disks.begin());
}

uint64_t DecideDiskSectorCount(const DiskSizeFacts& f, const std::function<uint32_t(int)>& readCapacity) {
  if (!f.geometryOk) return 0;
  // Counts stay 64-bit: a disk larger than 2^32 - 1 sectors keeps its real
  // size here; the machine's disk list is what leaves such disks out.
  const uint64_t cylinder = uint64_t{f.tracksPerCylinder} * f.sectorsPerTrack;
  // Geometry size, e.g. 1000 cylinders, 255 tracks and 63 sectors per track: cylinder 16065, g
  // 16,065,000.
  const uint64_t g = f.cylinders * cylinder;
  if (f.lengthOk) {
    const uint64_t length = f.lengthBytes / kSectorSize;
    // The byte length wins whenever it is not below the geometry size.
    if (length >= g) return length;
  }
  const uint64_t first = readCapacity ? readCapacity(0) : 0;
  const uint64_t second = readCapacity ? readCapacity(1) : 0;
  // Only a capacity inside the last partial cylinder is accepted: with g 16,065,000, 16,070,000
  // qualifies, while 16,065,000 and 16,081,065 do not.
  const auto inWindow = [&](uint64_t c) { return c > g && c < g + cylinder; };
  // When both answers agree and are not zero, that value is used if it lies in the window,
  // otherwise the geometry size.
  if (first == second && first != 0) return inWindow(first) ? first : g;
  // When the answers differ, target 0 is preferred if its answer lies in the window, then target
  // 1, then the geometry size.
  if (first != 0 || second != 0) {
    if (inWindow(first)) return first;
    if (inWindow(second)) return second;
  }
  return g;
}

uint64_t CDiskDev::GetSectorCount() {
  if (!fd_.Valid()) return 0;
  platform::DiskGeometry geometry;
  if (!platform::QueryGeometry(fd_.Get(), &geometry)) return 0;
  DiskSizeFacts facts;
  facts.geometryOk = true;
  facts.cylinders = geometry.cylinders;
  facts.tracksPerCylinder = geometry.tracksPerCylinder;
  facts.sectorsPerTrack = geometry.sectorsPerTrack;
  facts.lengthOk = platform::QueryByteLength(fd_.Get(), &facts.lengthBytes, nullptr);
  const int fd = fd_.Get();
  // Linux addresses the device itself; both targets get the same answer.
  sectorCount_ = DecideDiskSectorCount(facts, [fd](int) { return platform::ScsiReadCapacity10(fd); });
  return sectorCount_;
}

bool CDiskDev::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  // sectorCount_ is 0 until GetSectorCount runs, so every read fails before that.
  if (first >= sectorCount_) return false;
  // A read running past the end is cut to the last sector and can still return true; the buffer
  // beyond the read bytes is left untouched.
  if (count > sectorCount_ - first) count = sectorCount_ - first;
  if (!fd_.Valid() || !buffer) return false;
  const uint64_t bytes = SectorsToBytes(count);
  const auto r = platform::ReadAt(fd_.Get(), buffer, bytes, SectorsToBytes(first));
  return r.Complete(bytes);
}

const char* BusTypeName(uint32_t busType) {
  switch (busType) {
    case 1: return "SCSI Disk Device";
    case 2: return "ATAPI Bus";
    case 3: return "ATA Bus";
    case 4: return "1394 Disk Device";
    case 5: return "SSA Disk Device";
    case 6: return "FIBER Disk Device";
    case 7: return "USB Device";
    case 8: return "RAID Disk Device";
    default: return "";
  }
}

std::string CleanDescriptorString(const std::string& raw) {
  // find returns npos when there is no NUL, and the min then keeps the whole string.
  std::string s = raw.substr(0, std::min(raw.find('\0'), raw.size()));
  // Leading spaces go first: right-justified fields (serial numbers often
  // are) would otherwise be cut to nothing at their leading double space.
  const size_t start = s.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  s.erase(0, start);
  // Scanning down makes the leftmost double space the final cut, keeping one space before it: "ABC
  // X  " becomes "ABC ", so a trailing space can remain.
  for (size_t i = s.size(); i-- > 1;) {
    if (s[i] == ' ' && s[i - 1] == ' ') s.resize(i);
  }
  return s;
}

int QueryDiskIdentity(CDiskDev& disk, DiskIdentity* identity) {
  *identity = DiskIdentity{};
  if (disk.SysName().empty()) return 0;
  platform::SysfsIdentity raw;
  if (!platform::ReadDiskIdentity(disk.SysName(), &raw)) return 0;
  identity->busType = raw.busType;
  // GetBusType returns the bus type only after this call has stored it.
  disk.busType_ = raw.busType;
  CopyField(identity->busName, BusTypeName(raw.busType));
  CopyField(identity->product, CleanDescriptorString(raw.product));
  CopyField(identity->revision, CleanDescriptorString(raw.revision));
  // libata reports the placeholder vendor "ATA" for every SATA disk; the
  // name reads as the product alone, as it does for a disk without a vendor.
  std::string vendor = CleanDescriptorString(raw.vendor);
  if (vendor == "ATA" || vendor == "ATA ") vendor.clear();
  CopyField(identity->vendor, vendor);
  CopyField(identity->serial, CleanDescriptorString(raw.serial));
  return 1;
}

std::u16string DisplayNameFromIdentity(const DiskIdentity& id) {
  const char* vendor = std::strcmp(id.vendor, "(") == 0 ? "" : id.vendor;
  // Type 3 is the "ATA Bus" entry of BusTypeName; for it the bus name is left off.
  const bool ata = id.busType == 3;
  std::string text;
  if (vendor[0]) {
    text = std::string(vendor) + " " + id.product;
    if (!ata) text += std::string(" ") + id.busName;
  } else {
    text = id.product;
    if (!ata) text += std::string(" ") + id.busName;
  }
  TruncateUtf8(text, 49);
  return ToUtf16(text);
}

std::u16string DiskDisplayName(CDiskDev& disk) {
  DiskIdentity id;
  // The result is ignored: on failure the record stays zeroed and the name is built from the empty
  // fields.
  QueryDiskIdentity(disk, &id);
  return DisplayNameFromIdentity(id);
}

}  // namespace zida
