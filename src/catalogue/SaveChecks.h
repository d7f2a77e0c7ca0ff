#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/Types.h"

namespace zida {

class CFileNode;
class CFileSystemNode;

// Answers of ValidateDestination.
enum DestinationCode : int {
  kDestinationValid = 0,
  kDestinationNoDisk = 1,
  kDestinationNoDrive = 2,
  kDestinationNotFormatted = 3,
  kDestinationInvalidPath = 4,
  kDestinationRamDisk = 5,
  kDestinationNotReady = 6,
  kDestinationNotWritable = 7,
  kDestinationNotAbsolute = 8,
  kDestinationInvalidParameter = 9,
  kDestinationInvalidSymbol = 10,
  kDestinationTooLong = 11,
  kDestinationEmpty = 12,
};

enum class MessageIcon { kInformation, kWarning };

// A message for the user: `text` is the English text of `number` in the
// built-in table; front ends with language packs show the number's text.
struct UserMessage {
  const char16_t* text = nullptr;  // null: nothing to show
  MessageIcon icon = MessageIcon::kInformation;
  uint32_t number = 0;
};

// The message of a validation code; unknown codes read "Unknown error!".
UserMessage DestinationMessage(int code);

// The numbers of the checks' texts in the built-in table.
inline constexpr uint32_t kDestinationOnSourceQuestion = 9142;
inline constexpr uint32_t kEncryptedNeedsNtfsText = 9143;
inline constexpr uint32_t kFatFileTooLargeText = 9144;
inline constexpr uint32_t kNotEnoughSpaceText = 9145;

// What the system says about the file system that holds a folder.
struct DestinationVolume {
  std::string folder;       // the existing folder the facts were taken from
  std::string mountPoint;   // plays the drive letter's part
  std::string mountSource;  // what the mount table names as its source ("/dev/sdb1")
  std::string fsTypeName;   // as the mount table names it: vfat, ntfs3, fuseblk, ext4, ...
  int fileSystemType = kFsUnknown;
  uint32_t deviceMajor = 0, deviceMinor = 0;  // st_dev of the folder
  uint32_t mountMajor = 0, mountMinor = 0;    // the mount table's device
  bool readOnly = false;
  uint64_t availableBytes = 0;  // to this user
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;       // reserved blocks included
};

// statvfs and /proc/self/mountinfo for an existing folder. False with errno in *error.
bool QueryDestinationVolume(const std::string& folder, DestinationVolume* volume, int* error);
using VolumeQuery = std::function<bool(const std::string& folder, DestinationVolume* volume, int* error)>;

// The type code of a mount table's file-system name: ntfs, ntfs3 and fuseblk
// (ntfs-3g) are NTFS; vfat and msdos FAT32 (one name for FAT12/16/32);
// exfat exFAT; anything else unknown. QueryDestinationVolume reads the boot
// sector of a fuseblk mount's source, which exfat-fuse mounts share.
int FileSystemTypeFromMountType(std::string_view fsTypeName);

// The space the check compares with the selection: everything free for root,
// which may use reserved blocks, else what this user may use.
uint64_t UsableFreeBytes(const DestinationVolume& volume);

// Whether a destination lies on the medium being recovered. The device list
// can answer by mount point; SourceRelationForPath answers from the kernel.
using DestinationOnSource = std::function<bool(const DestinationVolume& destination)>;

// The Linux answer for a source given by path: a block device (disk,
// partition, loop device) holds the destinations whose file system sits on
// it, on one of its partitions, or on a device-mapper or md device built on
// those; an image file is only read, so nothing lies on it.
DestinationOnSource SourceRelationForPath(const std::string& sourcePath);

// Whether the block device `major:minor`, or anything it is built on,
// is the device `sourceMajor:sourceMinor` or one of its partitions (sysfs).
bool BlockDeviceLiesOn(uint32_t major, uint32_t minor, uint32_t sourceMajor, uint32_t sourceMinor);

enum class WriteTest { kRun, kSkip };

// Checks a destination folder given as an absolute path (UTF-16). A folder
// that does not exist yet is judged by its parent, which must exist; the
// caller creates it (CreateDestinationFolder) once every check passed. The
// write test creates and removes "@v_y_r_1_2_3_4.try" in the folder.
int ValidateDestination(std::u16string_view path, WriteTest writeTest = WriteTest::kRun,
                        const VolumeQuery& query = nullptr);

// Creates the destination folder (one level, mode 0777 less the umask) when
// it is missing. False with errno in *error.
bool CreateDestinationFolder(std::u16string_view path, int* error);

struct SaveCheckContext {
  DestinationOnSource isOnSource;  // null: nothing lies on the source
  // Asked when the destination lies on the source; true goes on. Null: no.
  std::function<bool(const UserMessage& question)> confirmOnSource;
  VolumeQuery queryVolume;  // null: QueryDestinationVolume
};

enum class SaveCheck {
  kGo,
  kInvalidDestination,
  kDeclinedOnSource,
  kEncryptedNeedsNtfs,
  kFileTooLargeForFat,
  kNotEnoughSpace,
};

struct SaveCheckResult {
  SaveCheck check = SaveCheck::kGo;
  int destinationCode = kDestinationValid;
  UserMessage message;       // what to show when refused
  DestinationVolume volume;  // facts of the destination, when they were taken
  bool Go() const { return check == SaveCheck::kGo; }
};

// Every check before saving the checked entries below `root` into
// `destination`, in order: the destination, the source medium (a question),
// encrypted files (NTFS only), files of 4 GiB or more (not on FAT), free
// space. Nothing is written but the write test, and that only once the
// source question was answered.
SaveCheckResult CheckBeforeSaving(CFileSystemNode& root, std::u16string_view destination,
                                  const SaveCheckContext& context = {});

// The checks for saving one file to `targetPath` (a file path): source
// medium, size on FAT, encrypted on NTFS, free space for its size.
SaveCheckResult CheckBeforeSavingFile(const CFileNode& file, std::u16string_view targetPath,
                                      const SaveCheckContext& context = {});

// The checks for writing a disk image of `imageBytes` at `imagePath` (a file
// path): the folder as a destination, the source medium (a question), the
// size on FAT, free space for what the image file does not hold yet (a copy
// being continued needs only the rest).
SaveCheckResult CheckBeforeWritingImage(std::u16string_view imagePath, uint64_t imageBytes,
                                        const SaveCheckContext& context = {});

// The first checked file of 4 GiB or more, depth-first; null when none.
const CFileNode* FindCheckedFileOf4GiB(const CFileNode& root);

}  // namespace zida
