/*
 * Checks a destination before recovered files or a disk image are written there, and describes the
 * volume that holds it. ValidateDestination checks the path text, finds an existing folder that
 * stands for it, asks about its volume and can run a create-and-unlink write test.
 * QueryDestinationVolume resolves the real path, reads stat and statvfs figures and picks the
 * matching mount to name the file system. The three CheckBefore functions lead into CheckVolume,
 * which asks for confirmation when the destination lies on the source device, then refuses
 * encryption outside NTFS, files of 4 GiB or more on FAT, or too little space. A VolumeQuery in
 * the context, when set, replaces the system query.
 */
#include "catalogue/SaveChecks.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "catalogue/FileNode.h"
#include "core/Log.h"
#include "core/Strings.h"
#include "core/Text.h"
#include "platform/Device.h"
#include "platform/Mounts.h"
#include "platform/Sysfs.h"

namespace zida {

namespace {

// Counted in UTF-16 code units of the path as typed, before it is converted to UTF-8.
constexpr size_t kMaxDestinationLength = 245;
constexpr const char* kWriteTestName = "@v_y_r_1_2_3_4.try";
// FAT keeps file sizes in 32 bits, so a file of this size or larger cannot be stored there.
constexpr uint64_t k4GiB = 1ull << 32;
// Bounds on what the kernel's tables are trusted to hold.
constexpr size_t kMaxStackedDevices = 64;

// Matches only at a component boundary: "/mnt/a" holds "/mnt/a" and "/mnt/a/b" but not "/mnt/ab".
// The root mount holds every path.
bool PathIsUnder(const std::string& path, const std::string& mountPoint) {
  if (mountPoint == "/") return true;
  if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

// The mount that holds `realFolder`: the deepest mount point above it, the
// one with the folder's device when there is a choice, the last (topmost)
// of equals.
void FindMount(const std::string& realFolder, uint32_t major, uint32_t minor, DestinationVolume* v) {
  // A mount with the folder's device beats one without, even when it is shallower. Among equals a
  // longer mount point wins, and an equally long one later in the table replaces the earlier.
  // Example: "/mnt/usb/x" with "/" on 8:1 and "/mnt/usb" on 8:17 (the folder's device) picks
  // "/mnt/usb".
  bool bestMatchesDevice = false;
  size_t bestLength = 0;
  bool found = false;
  for (const platform::MountEntry& m : platform::ReadMountInfo()) {
    if (!PathIsUnder(realFolder, m.mountPoint)) continue;
    const bool matchesDevice = m.major == major && m.minor == minor;
    if (found && (bestMatchesDevice && !matchesDevice)) continue;
    if (found && matchesDevice == bestMatchesDevice && m.mountPoint.size() < bestLength) continue;
    found = true;
    bestMatchesDevice = matchesDevice;
    bestLength = m.mountPoint.size();
    v->mountPoint = m.mountPoint;
    v->mountMajor = m.major;
    v->mountMinor = m.minor;
    v->fsTypeName = m.fsType;
    v->mountSource = m.source;
  }
}

// Only the first line is read; an unreadable file gives empty text, which ParseDevNumber then
// rejects.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// Expects "MAJOR:MINOR" as sysfs writes it; on failure the outputs are left untouched.
bool ParseDevNumber(const std::string& text, uint32_t* major, uint32_t* minor) {
  unsigned a = 0, b = 0;
  if (std::sscanf(text.c_str(), "%u:%u", &a, &b) != 2) return false;
  *major = a;
  *minor = b;
  return true;
}

// Root-only folders are writable to root whatever their mode; the test
// file is what tells, as on any other system.
int RunWriteTest(const std::string& folder) {
  // O_EXCL makes a taken name fail with EEXIST, so the next numbered name is tried instead. After
  // ten taken names the folder counts as not writable.
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string name = folder;
    if (name.back() != '/') name += '/';
    // A file of that name that the user keeps is never touched.
    name += attempt == 0 ? std::string(kWriteTestName) : std::to_string(attempt) + kWriteTestName;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return kDestinationNotWritable;
    }
    ::close(fd);
    // The unlink must succeed as well, so a folder that allows creating but not removing fails the
    // test.
    return ::unlink(name.c_str()) == 0 ? kDestinationValid : kDestinationNotWritable;
  }
  return kDestinationNotWritable;
}

// Turns an errno from stat or a volume query into a validation code. kDestinationValid, which
// callers test as zero, lets the checks go on.
int CodeOfVolumeError(int error) {
  switch (error) {
    case ENOMEDIUM: return kDestinationNoDisk;
    case EIO: case ENODEV: case ENXIO: case ESTALE: return kDestinationNotReady;
    case EACCES: case EPERM: return kDestinationNotWritable;
    case ENAMETOOLONG: return kDestinationTooLong;
    case ENOENT: return kDestinationNoDrive;
    case ENOTDIR: case ELOOP: return kDestinationInvalidPath;
    default: return kDestinationValid;  // other answers do not stop the checks
  }
}

// The injected query takes the place of the system one when set, which lets tests describe any
// volume.
bool Query(const VolumeQuery& query, const std::string& folder, DestinationVolume* v, int* error) {
  return query ? query(folder, v, error) : QueryDestinationVolume(folder, v, error);
}

// The existing folder that stands for `path`: itself, or the parent of a
// folder still to be made. 0 or a validation code.
int FolderToCheck(const std::string& path, std::string* folder) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return kDestinationInvalidPath;
    *folder = path;
    return kDestinationValid;
  }
  // An error that CodeOfVolumeError lets pass still refuses the path here, as an invalid one.
  if (errno != ENOENT) return CodeOfVolumeError(errno) ? CodeOfVolumeError(errno) : kDestinationInvalidPath;
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  // Trailing slashes go first, then everything after the last slash: "/mnt/usb/new/" gives
  // "/mnt/usb/". Only one missing level is accepted; a missing parent means no drive.
  parent.erase(parent.find_last_of('/') + 1);
  if (::stat(parent.c_str(), &st) != 0) return kDestinationNoDrive;
  if (!S_ISDIR(st.st_mode)) return kDestinationInvalidPath;
  *folder = parent;
  return kDestinationValid;
}

// The destination as a folder path: the folder itself for a directory
// destination, the parent of a file target.
std::string ParentFolder(const std::string& filePath) {
  // "/a/b.bin" gives "/a", "/x" gives "/", and a name without a slash gives ".".
  const size_t slash = filePath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return filePath.substr(0, slash);
}

// The table's texts are string literals, so each view ends in a null.
UserMessage Message(uint32_t number, MessageIcon icon) { return {BuiltInText(number).data(), icon, number}; }

// `volume` is empty when the refusal comes before any volume query.
SaveCheckResult Refuse(SaveCheck check, const UserMessage& message, DestinationVolume volume) {
  SaveCheckResult r;
  r.check = check;
  r.message = message;
  r.volume = std::move(volume);
  return r;
}

// FUSE mounts of block devices all read "fuseblk", whether ntfs-3g or
// exfat-fuse serves them: the boot sector's name tells. Unreadable sources
// (not root) count as NTFS, by far the usual case.
int FuseblkType(const std::string& source) {
  // The OEM name is the 8 space-padded bytes at offset 3 of the first sector. A source that cannot
  // be opened or read in full counts as NTFS; any other name is unknown.
  int error = 0;
  platform::UniqueFd fd = platform::OpenReadOnly(source, &error);
  uint8_t sector[512];
  if (!fd.Valid() || !platform::ReadAt(fd.Get(), sector, sizeof sector, 0).Complete(sizeof sector)) return kFsNtfs;
  const std::string_view oem(reinterpret_cast<const char*>(sector) + 3, 8);
  if (oem == "NTFS    ") return kFsNtfs;
  if (oem == "EXFAT   ") return kFsExFat;
  return kFsUnknown;
}

bool IsFat(int type) { return type == kFsFat12 || type == kFsFat16 || type == kFsFat32; }

}  // namespace

// kDestinationValid gives an empty message. kDestinationNotAbsolute shares its text with
// kDestinationInvalidPath, and unknown codes get a generic warning.
UserMessage DestinationMessage(int code) {
  using enum MessageIcon;
  switch (code) {
    case kDestinationValid: return {};
    case kDestinationNoDisk: return Message(9130, kInformation);
    case kDestinationNoDrive: return Message(9131, kInformation);
    case kDestinationNotFormatted: return Message(9132, kInformation);
    case kDestinationInvalidPath: return Message(9133, kWarning);
    case kDestinationRamDisk: return Message(9134, kInformation);
    case kDestinationNotReady: return Message(9135, kInformation);
    case kDestinationNotWritable: return Message(9136, kInformation);
    case kDestinationNotAbsolute: return Message(9133, kWarning);
    case kDestinationInvalidParameter: return Message(9137, kWarning);
    case kDestinationInvalidSymbol: return Message(9138, kWarning);
    case kDestinationTooLong: return Message(9139, kInformation);
    case kDestinationEmpty: return Message(9140, kInformation);
    default: return Message(9141, kWarning);
  }
}

// Every FAT mount type reports FAT32, since the mount type does not tell FAT12 or FAT16 apart.
// "fuseblk" maps to NTFS here, while QueryDestinationVolume reads the boot sector for it.
int FileSystemTypeFromMountType(std::string_view name) {
  if (name == "ntfs" || name == "ntfs3" || name == "fuseblk" || name == "fuse.ntfs-3g" || name == "fuse.ntfs") {
    return kFsNtfs;
  }
  if (name == "vfat" || name == "msdos" || name == "fat") return kFsFat32;
  if (name == "exfat" || name == "fuse.exfat") return kFsExFat;
  return kFsUnknown;
}

bool QueryDestinationVolume(const std::string& folder, DestinationVolume* v, int* error) {
  int unused = 0;
  if (!error) error = &unused;
  // realpath resolves links, so the mount search sees where the folder really lies.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(folder.c_str(), nullptr), &::free);
  struct stat st {};
  struct statvfs vfs {};
  // `error` gets the errno of whichever of the three calls failed.
  if (!real || ::stat(real.get(), &st) != 0 || ::statvfs(real.get(), &vfs) != 0) {
    *error = errno;
    return false;
  }
  *v = DestinationVolume{};
  v->folder = real.get();
  v->deviceMajor = major(st.st_dev);
  v->deviceMinor = minor(st.st_dev);
  v->readOnly = (vfs.f_flag & ST_RDONLY) != 0;
  // Block counts are in f_frsize units, with f_bsize as the fallback when that is zero. Example:
  // 1000 available blocks of 4096 give 4,096,000 bytes.
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  v->availableBytes = static_cast<uint64_t>(vfs.f_bavail) * unit;
  v->totalBytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
  v->freeBytes = static_cast<uint64_t>(vfs.f_bfree) * unit;
  FindMount(v->folder, v->deviceMajor, v->deviceMinor, v);
  v->fileSystemType = v->fsTypeName == "fuseblk" ? FuseblkType(v->mountSource)
                                                 : FileSystemTypeFromMountType(v->fsTypeName);
  *error = 0;
  return true;
}

// Root may also use the blocks reserved for it (f_bfree); anyone else gets only f_bavail.
uint64_t UsableFreeBytes(const DestinationVolume& volume) {
  return ::geteuid() == 0 ? volume.freeBytes : volume.availableBytes;
}

// Searches depth-first from a device down to what it is built on: a partition's disk and the
// entries under "slaves". At most 64 devices are visited or queued, so cycles or huge stacks end
// as false. Example: dm-0 on partition 8:2 with source 8:0: 8:2 is queued from slaves, and its
// parent folder's "dev" reads 8:0, so the answer is true.
bool BlockDeviceLiesOn(uint32_t major, uint32_t minor, uint32_t sourceMajor, uint32_t sourceMinor) {
  std::vector<std::pair<uint32_t, uint32_t>> pending{{major, minor}};
  for (size_t visited = 0; !pending.empty() && visited < kMaxStackedDevices; ++visited) {
    const auto [maj, min] = pending.back();
    pending.pop_back();
    if (maj == sourceMajor && min == sourceMinor) return true;
    // /sys/dev/block/M:m is a link into the device tree; realpath gives the real folder so its
    // parent can be found.
    const std::string link = platform::SysfsRoot() + "/dev/block/" + std::to_string(maj) + ":" + std::to_string(min);
    std::unique_ptr<char, decltype(&::free)> dir(::realpath(link.c_str(), nullptr), &::free);
    if (!dir) continue;
    const std::string path = dir.get();
    // A partition's folder sits inside its disk's folder.
    if (::access((path + "/partition").c_str(), F_OK) == 0) {
      uint32_t pmaj = 0, pmin = 0;
      if (ParseDevNumber(ReadSmallFile(path.substr(0, path.find_last_of('/')) + "/dev"), &pmaj, &pmin) &&
          pmaj == sourceMajor && pmin == sourceMinor) {
        return true;
      }
    }
    // Device-mapper and md devices name what they are built on.
    if (DIR* slaves = ::opendir((path + "/slaves").c_str())) {
      while (const dirent* e = ::readdir(slaves)) {
        // Skips "." and ".." and any other dot-named entries.
        if (e->d_name[0] == '.') continue;
        uint32_t smaj = 0, smin = 0;
        if (ParseDevNumber(ReadSmallFile(path + "/slaves/" + e->d_name + "/dev"), &smaj, &smin) &&
            pending.size() < kMaxStackedDevices) {
          pending.emplace_back(smaj, smin);
        }
      }
      ::closedir(slaves);
    }
  }
  return false;
}

// A source that is not a block device, such as an image file or a missing path, never counts as
// holding the destination. Otherwise its numbers are captured by value in the returned test.
DestinationOnSource SourceRelationForPath(const std::string& sourcePath) {
  struct stat st {};
  if (::stat(sourcePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    return [](const DestinationVolume&) { return false; };
  }
  const uint32_t smaj = major(st.st_rdev), smin = minor(st.st_rdev);
  return [smaj, smin](const DestinationVolume& v) {
    // FUSE and btrfs give folders a device number of their own; the mount
    // table's device and its source node tell the real one.
    if (BlockDeviceLiesOn(v.deviceMajor, v.deviceMinor, smaj, smin)) return true;
    if (BlockDeviceLiesOn(v.mountMajor, v.mountMinor, smaj, smin)) return true;
    struct stat src {};
    if (!v.mountSource.empty() && v.mountSource[0] == '/' && ::stat(v.mountSource.c_str(), &src) == 0 &&
        S_ISBLK(src.st_mode)) {
      return BlockDeviceLiesOn(major(src.st_rdev), minor(src.st_rdev), smaj, smin);
    }
    return false;
  };
}

int ValidateDestination(std::u16string_view path, WriteTest writeTest, const VolumeQuery& query) {
  // Length is tested before emptiness, and one-character paths such as "/" are refused as invalid.
  if (path.size() > kMaxDestinationLength) return kDestinationTooLong;
  if (path.empty()) return kDestinationEmpty;
  if (path.size() < 2) return kDestinationInvalidPath;

  // "." and ".." make the folder another one than the text says.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(u'/', start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view part = path.substr(start, end - start);
    if (part == u"." || part == u"..") return kDestinationInvalidPath;
    start = end + 1;
  }
  if (path.front() != u'/') return kDestinationNotAbsolute;
  for (const char16_t c : path) {
    // Characters that Windows file names reject, plus NUL, are refused.
    if (c == u'*' || c == u'?' || c == u':' || c == u'"' || c == u'<' || c == u'>' || c == u'|' || c == 0) {
      return kDestinationInvalidSymbol;
    }
  }

  std::string folder;
  if (const int code = FolderToCheck(ToUtf8(path), &folder)) return code;
  DestinationVolume volume;
  int error = 0;
  // A failed query whose errno maps to no code is passed over. A volume that is known and
  // read-only, or is iso9660 or udf, is refused.
  if (!Query(query, folder, &volume, &error)) {
    if (const int code = CodeOfVolumeError(error)) return code;
  } else if (volume.readOnly || volume.fsTypeName == "iso9660" || volume.fsTypeName == "udf") {
    return kDestinationNotWritable;
  }
  if (writeTest == WriteTest::kRun) return RunWriteTest(folder);
  return kDestinationValid;
}

// Makes only the last component, with mode 0777 less the umask. An existing directory counts as
// success; an existing non-directory reports ENOTDIR.
bool CreateDestinationFolder(std::u16string_view path, int* error) {
  const std::string p = ToUtf8(path);
  if (::mkdir(p.c_str(), 0777) == 0) return true;
  struct stat st {};
  if (errno == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (error) *error = errno == EEXIST ? ENOTDIR : errno;
  return false;
}

const CFileNode* FindCheckedFileOf4GiB(const CFileNode& root) {
  // Pre-order without recursion: trees can be very deep.
  const CFileNode* node = root.GetFirstChild();
  while (node) {
    if (!node->IsFolder() && node->GetCheckState() == kChecked && node->GetProperties()->GetSize() >= k4GiB) {
      return node;
    }
    if (node->GetFirstChild()) {
      node = node->GetFirstChild();
      continue;
    }
    while (node && node != &root && !node->GetNextSibling()) node = node->GetParent();
    node = (node && node != &root) ? node->GetNextSibling() : nullptr;
  }
  return nullptr;
}

namespace {

// The checks both kinds of saving share, on the folder that receives the files.
// `hasLargeFile` runs only for a FAT destination. Saving one file asks about
// its size before its encryption, saving a selection the other way round.
SaveCheckResult CheckVolume(const std::string& folder, bool anyEncrypted, const std::function<bool()>& hasLargeFile,
                            uint64_t neededBytes, const SaveCheckContext& context, bool selection) {
  DestinationVolume volume;
  int error = 0;
  const bool known = Query(context.queryVolume, folder, &volume, &error);

  // The source question needs a known volume; without a confirm callback the answer is no.
  if (known && context.isOnSource && context.isOnSource(volume)) {
    if (!context.confirmOnSource ||
        !context.confirmOnSource(Message(kDestinationOnSourceQuestion, MessageIcon::kWarning))) {
      return Refuse(SaveCheck::kDeclinedOnSource, {}, volume);
    }
  }
  if (selection) {
    // The write test runs only after the source question, so a test file never lands on the source
    // unasked.
    if (const int code = RunWriteTest(folder)) {
      SaveCheckResult r = Refuse(SaveCheck::kInvalidDestination, DestinationMessage(code), volume);
      r.destinationCode = code;
      return r;
    }
  }
  // An unknown volume type never causes an encryption refusal.
  const bool encryptionRefused = anyEncrypted && known && volume.fileSystemType != kFsNtfs;
  // For a selection, encryption is refused before the FAT size test; for one file it comes after.
  // Example: an encrypted 5 GiB file bound for FAT is refused as too large alone, but as encrypted
  // within a selection.
  if (selection && encryptionRefused) {
    return Refuse(SaveCheck::kEncryptedNeedsNtfs, Message(kEncryptedNeedsNtfsText, MessageIcon::kInformation), volume);
  }
  // hasLargeFile runs last in the condition, so the tree walk happens only for a known FAT volume.
  if (known && IsFat(volume.fileSystemType) && hasLargeFile()) {
    return Refuse(SaveCheck::kFileTooLargeForFat, Message(kFatFileTooLargeText, MessageIcon::kInformation), volume);
  }
  if (encryptionRefused) {
    return Refuse(SaveCheck::kEncryptedNeedsNtfs, Message(kEncryptedNeedsNtfsText, MessageIcon::kInformation), volume);
  }
  if (!known) LogError("GetDiskFreeSpaceEx is failed.");
  // A failed query counts as no space at all.
  if ((known ? UsableFreeBytes(volume) : 0) < neededBytes) {
    return Refuse(SaveCheck::kNotEnoughSpace, Message(kNotEnoughSpaceText, MessageIcon::kWarning), volume);
  }
  SaveCheckResult go;
  go.volume = std::move(volume);
  return go;
}

}  // namespace

SaveCheckResult CheckBeforeSaving(CFileSystemNode& root, std::u16string_view destination,
                                  const SaveCheckContext& context) {
  // The write test waits until the source question is answered: a test file
  // on the medium being recovered can take the place of a deleted entry.
  if (const int code = ValidateDestination(destination, WriteTest::kSkip, context.queryVolume)) {
    SaveCheckResult r = Refuse(SaveCheck::kInvalidDestination, DestinationMessage(code), {});
    r.destinationCode = code;
    return r;
  }
  std::string folder;
  // The return value is ignored because ValidateDestination has just accepted the same path.
  FolderToCheck(ToUtf8(destination), &folder);
  NodeStatistics totals;
  root.GetStatistics(totals);
  return CheckVolume(
      folder, totals.checkedEncryptedFiles > 0, [&root] { return FindCheckedFileOf4GiB(root) != nullptr; },
      totals.checkedSize, context, true);
}

// No text validation and no write test are done here. A file without properties counts as size 0
// and not encrypted.
SaveCheckResult CheckBeforeSavingFile(const CFileNode& file, std::u16string_view targetPath,
                                      const SaveCheckContext& context) {
  const IFileProperties* p = file.GetProperties();
  const uint64_t size = p ? p->GetSize() : 0;
  const bool encrypted = p && (p->GetAttributes() & kAttrEncrypted);
  return CheckVolume(
      ParentFolder(ToUtf8(targetPath)), encrypted, [size] { return size >= k4GiB; }, size, context, false);
}

// An existing regular file at the path will be replaced, so the space it holds (st_blocks in
// 512-byte units) is subtracted. Example: a 10 GiB image over a file holding 4 GiB needs 6 GiB.
// lstat leaves a link's target uncounted.
SaveCheckResult CheckBeforeWritingImage(std::u16string_view imagePath, uint64_t imageBytes,
                                        const SaveCheckContext& context) {
  const std::string path = ToUtf8(imagePath);
  const std::string folder = ParentFolder(path);
  uint64_t neededBytes = imageBytes;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const uint64_t held = static_cast<uint64_t>(st.st_blocks) * 512;
    neededBytes = held >= imageBytes ? 0 : imageBytes - held;
  }
  if (const int code = ValidateDestination(ToUtf16(folder), WriteTest::kSkip, context.queryVolume)) {
    SaveCheckResult r = Refuse(SaveCheck::kInvalidDestination, DestinationMessage(code), {});
    r.destinationCode = code;
    return r;
  }
  // `selection` is true, so the folder gets the write test; the FAT test uses the whole image
  // size.
  return CheckVolume(
      folder, false, [imageBytes] { return imageBytes >= k4GiB; }, neededBytes, context, true);
}

}  // namespace zida
