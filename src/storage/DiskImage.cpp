/*
 * Opens disk image files and presents them as sector devices. OpenImageFile reads the file's first
 * and last 512 bytes to detect the format, sends library formats to the opener compiled into the
 * build (or fails naming the missing library), joins name.001, name.002 and so on into a split
 * image, and otherwise opens the file as a raw image. CDiskImageDev turns sector reads into byte
 * reads under a lock, zero-padding a final partial sector, and can keep one aligned window of the
 * media as a cache. Subclasses supply ReadBytes and call SetMedia with the media size and window
 * size.
 */
#include "storage/DiskImage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Types.h"
#include "platform/Device.h"
#include "storage/ImageFileDev.h"
#include "storage/ImageLibraries.h"

namespace zida {

namespace {

// Checking the size first keeps a short head or tail from matching a magic longer than the bytes
// actually read.
bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t magicSize) {
  return size >= magicSize && std::memcmp(data, magic, magicSize) == 0;
}

// A split raw image: the pieces joined in order, each read with its own descriptor.
class CSplitImageDev final : public CDiskImageDev {
 public:
  // Each piece's start is the sum of the sizes before it: sizes 100, 0 and 50 give starts 0, 100
  // and 100 and a total of 150. A piece that cannot be opened or sized fails the whole set, with
  // EIO reported when no errno was given.
  bool Open(const std::vector<std::string>& files, std::string* error) {
    uint64_t total = 0;
    for (const std::string& file : files) {
      Piece piece;
      int err = 0;
      piece.fd = platform::OpenReadOnly(file, &err);
      if (!piece.fd.Valid() || !platform::QueryByteLength(piece.fd.Get(), &piece.size, &err)) {
        *error = "cannot read '" + file + "': " + std::strerror(err ? err : EIO);
        return false;
      }
      piece.start = total;
      total += piece.size;
      pieces_.push_back(std::move(piece));
    }
    details_.format = ImageFormat::kSplitRaw;
    details_.files = files;
    // A window size of 0 turns caching off, so every read goes straight to ReadBytes.
    SetMedia(total, 0);
    return true;
  }

 protected:
  bool ReadBytes(void* buffer, size_t size, uint64_t offset) override {
    auto* out = static_cast<uint8_t*>(buffer);
    // The last piece whose start is at or before the offset.
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                               [](uint64_t value, const Piece& p) { return value < p.start; });
    // Only an empty piece list ends up here, since the first piece starts at 0.
    if (it == pieces_.begin()) return false;
    for (--it; size > 0 && it != pieces_.end(); ++it) {
      // Where several pieces share a start, as an empty piece and the one after it do, this skips
      // any piece the offset has already passed.
      if (offset >= it->start + it->size) continue;  // an empty piece
      const uint64_t inside = offset - it->start;
      // Takes what this piece still holds and carries the rest over to the next: reading 30 bytes
      // at offset 90 with the sizes above takes 10 from the first piece and 20 from the third.
      const size_t take = static_cast<size_t>(std::min<uint64_t>(size, it->size - inside));
      if (!platform::ReadAt(it->fd.Get(), out, take, inside).Complete(take)) return false;
      out += take;
      offset += take;
      size -= take;
    }
    // A read running past the last piece fails.
    return size == 0;
  }

 private:
  struct Piece {
    platform::UniqueFd fd;
    uint64_t start = 0, size = 0;
  };
  std::vector<Piece> pieces_;
};

bool EndsWith001(const std::string& path) {
  // The name needs more than four characters, so a bare ".001" does not count.
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".001") == 0;
}

// name.001, name.002, ... up to the first one missing. Ten thousand pieces
// is far beyond any real set and keeps a hostile folder from holding us.
std::vector<std::string> SplitPieces(const std::string& first) {
  std::vector<std::string> files{first};
  // The stem keeps the dot: "disk.001" gives "disk.", then "disk.002".
  const std::string stem = first.substr(0, first.size() - 3);
  for (int n = 2; n < 10000; ++n) {
    char number[8];
    std::snprintf(number, sizeof(number), "%03d", n);
    const std::string name = stem + number;
    int err = 0;
    platform::UniqueFd fd = platform::OpenReadOnly(name, &err);
    // The set ends at the first name that does not open or is not a regular file.
    if (!fd.Valid() || platform::TypeOfFd(fd.Get()) != platform::NodeType::kRegular) break;
    files.push_back(name);
  }
  return files;
}

OpenedImage Failed(std::string error) {
  OpenedImage result;
  result.error = std::move(error);
  return result;
}

OpenedImage FromDevice(std::unique_ptr<CDiskImageDev> device, const std::string& error) {
  if (!device) return Failed(error);
  OpenedImage result;
  result.details = device->Details();
  // The details are taken before the size check, but a device of 0 sectors is still returned as a
  // failure.
  if (device->GetSectorCount() == 0) return Failed("the image declares a disk of 0 bytes");
  result.device = std::move(device);
  return result;
}

std::string NotBuiltIn(ImageFormat format, const char* library) {
  return std::string("a ") + ImageFormatName(format) + " image, and this build of zida has no " + library +
         " to read it (see zida-cli --version)";
}

}  // namespace

const char* ImageFormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kRaw: return "raw";
    case ImageFormat::kSplitRaw: return "split raw";
    case ImageFormat::kEwf: return "E01";
    case ImageFormat::kVhd: return "VHD";
    case ImageFormat::kVhdx: return "VHDX";
    case ImageFormat::kVmdk: return "VMDK";
    case ImageFormat::kQcow: return "QCOW";
  }
  // Reached only for a value outside the enum.
  return "raw";
}

ImageFormat DetectImageFormat(const uint8_t* head, size_t headSize, const uint8_t* tail, size_t tailSize) {
  static const char kEvf[] = "EVF\x09\x0d\x0a\xff\x00";
  static const char kEvf2[] = "EVF2\x0d\x0a\x81\x00";
  if (StartsWith(head, headSize, kEvf, 8) || StartsWith(head, headSize, kEvf2, 8)) return ImageFormat::kEwf;
  if (StartsWith(head, headSize, "vhdxfile", 8)) return ImageFormat::kVhdx;
  // A dynamic VHD starts with a copy of the footer; a fixed one has only the footer.
  if (StartsWith(head, headSize, "conectix", 8) || StartsWith(tail, tailSize, "conectix", 8)) return ImageFormat::kVhd;
  if (StartsWith(head, headSize, "KDMV", 4) || StartsWith(head, headSize, "COWD", 4) ||
      StartsWith(head, headSize, "# Disk DescriptorFile", 21)) {
    return ImageFormat::kVmdk;
  }
  if (StartsWith(head, headSize, "QFI\xfb", 4)) return ImageFormat::kQcow;
  return ImageFormat::kRaw;
}

namespace {

// The formats read through a library; a library left out of the build has no opener.
#ifdef ZIDA_HAVE_LIBEWF
#define ZIDA_OPEN_EWF image::OpenEwf
#else
#define ZIDA_OPEN_EWF nullptr
#endif
#ifdef ZIDA_HAVE_LIBVHDI
#define ZIDA_OPEN_VHDI image::OpenVhdi
#else
#define ZIDA_OPEN_VHDI nullptr
#endif
#ifdef ZIDA_HAVE_LIBVMDK
#define ZIDA_OPEN_VMDK image::OpenVmdk
#else
#define ZIDA_OPEN_VMDK nullptr
#endif
#ifdef ZIDA_HAVE_LIBQCOW
#define ZIDA_OPEN_QCOW image::OpenQcow
#else
#define ZIDA_OPEN_QCOW nullptr
#endif

using ImageOpener = std::unique_ptr<CDiskImageDev> (*)(const std::string&, ImageFormat, std::string*);

struct LibraryFormat {
  const char* formats;
  const char* library;
  ImageFormat first, second;  // the formats it reads
  ImageOpener open;           // null: not built in
};

const LibraryFormat kLibraryFormats[] = {
    {"E01", "libewf", ImageFormat::kEwf, ImageFormat::kEwf, ZIDA_OPEN_EWF},
    {"VHD, VHDX", "libvhdi", ImageFormat::kVhd, ImageFormat::kVhdx, ZIDA_OPEN_VHDI},
    {"VMDK", "libvmdk", ImageFormat::kVmdk, ImageFormat::kVmdk, ZIDA_OPEN_VMDK},
    {"QCOW", "libqcow", ImageFormat::kQcow, ImageFormat::kQcow, ZIDA_OPEN_QCOW},
};


}  // namespace

std::vector<std::string> BuiltInImageFormats() {
  std::vector<std::string> built{"raw", "split raw"};
  for (const LibraryFormat& f : kLibraryFormats)
    if (f.open) built.push_back(f.formats);
  return built;
}

std::vector<std::string> MissingImageFormats() {
  std::vector<std::string> missing;
  for (const LibraryFormat& f : kLibraryFormats)
    if (!f.open) missing.push_back(std::string(f.formats) + " (" + f.library + ")");
  return missing;
}

// The sector count rounds up, so a final partial sector counts; the window is resized and emptied.
void CDiskImageDev::SetMedia(uint64_t mediaBytes, size_t window) {
  details_.mediaBytes = mediaBytes;
  sectorCount_ = BytesToSectorsRoundUp(mediaBytes);
  window_.assign(window, 0);
  windowFilled_ = 0;
}

bool CDiskImageDev::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!buffer || first >= sectorCount_) return false;
  std::lock_guard lock(readLock_);
  if (count > sectorCount_ - first) count = sectorCount_ - first;
  const uint64_t offset = SectorsToBytes(first);
  const uint64_t wanted = SectorsToBytes(count);
  // With 512-byte sectors and mediaBytes 1000, sector 1 starts at 512, 488 bytes are read and the
  // remaining 24 are zeroed.
  const uint64_t available = std::min(wanted, details_.mediaBytes - offset);
  if (available > SIZE_MAX) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  if (!ReadMedia(out, static_cast<size_t>(available), offset)) return false;
  if (available < wanted) std::memset(out + available, 0, static_cast<size_t>(wanted - available));
  return true;
}

bool CDiskImageDev::ReadMedia(uint8_t* out, size_t size, uint64_t offset) {
  const size_t w = window_.size();
  // Reads as large as the window bypass the cache.
  if (w == 0 || size >= w) return ReadBytes(out, size, offset);
  if (windowFilled_ > 0 && offset >= windowStart_ && offset + size <= windowStart_ + windowFilled_) {
    std::memcpy(out, window_.data() + (offset - windowStart_), size);
    return true;
  }
  // The window starts at the requested offset rounded down to a multiple of its size: window 65536
  // and offset 70000 give 65536. At the media's end the fill is shorter than the window.
  const uint64_t start = offset / w * w;
  const size_t fill = static_cast<size_t>(std::min<uint64_t>(w, details_.mediaBytes - start));
  // The window is marked empty before refilling, so a failed fill leaves no stale bytes to hit.
  windowFilled_ = 0;
  if (offset + size <= start + fill && ReadBytes(window_.data(), fill, start)) {
    windowStart_ = start;
    windowFilled_ = fill;
    std::memcpy(out, window_.data() + (offset - start), size);
    return true;
  }
  // Across the window's end, or the window holds an unreadable part: only
  // the bytes asked for decide whether this read fails.
  return ReadBytes(out, size, offset);
}

namespace image {

// "a/b/c" gives "a/b", "c" gives "." and "/c" gives "/".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace image

OpenedImage OpenImageFile(const std::string& path) {
  int err = 0;
  platform::UniqueFd fd = platform::OpenReadOnly(path, &err);
  if (!fd.Valid()) return Failed(std::strerror(err));
  uint64_t size = 0;
  if (platform::TypeOfFd(fd.Get()) != platform::NodeType::kRegular) return Failed("not a regular file");
  if (!platform::QueryByteLength(fd.Get(), &size, &err)) return Failed(std::strerror(err));
  if (size == 0) return Failed("the file is empty (0 bytes)");
  uint8_t head[512] = {}, tail[512] = {};
  // headSize is the number of bytes actually read; the tail is read only from files of at least
  // 512 bytes.
  const size_t headSize = platform::ReadAt(fd.Get(), head, std::min<uint64_t>(size, sizeof(head)), 0).bytes;
  size_t tailSize = 0;
  if (size >= sizeof(tail)) tailSize = platform::ReadAt(fd.Get(), tail, sizeof(tail), size - sizeof(tail)).bytes;
  // The descriptor is closed here; each opener below opens the file again by its path.
  fd.Reset();

  const ImageFormat format = DetectImageFormat(head, headSize, tail, tailSize);
  std::string error;
  // The first row listing the detected format decides the outcome, whether or not its library is
  // built in.
  for (const LibraryFormat& f : kLibraryFormats) {
    if (format != f.first && format != f.second) continue;
    if (!f.open) return Failed(NotBuiltIn(format, f.library));
    return FromDevice(f.open(path, format, &error), error);
  }

  // Any raw-looking file whose name ends in ".001" is opened as a split set, even if no ".002"
  // exists.
  if (EndsWith001(path)) {
    auto split = std::make_unique<CSplitImageDev>();
    if (!split->Open(SplitPieces(path), &error)) return Failed(error);
    return FromDevice(std::move(split), error);
  }
  auto raw = std::make_unique<CImageFileDev>(path);
  if (!raw->IsOpen()) return Failed(std::strerror(raw->OpenError()));
  if (raw->GetSectorCount() == 0) return Failed("the file is empty (0 bytes)");
  OpenedImage result;
  result.details.format = ImageFormat::kRaw;
  result.details.mediaBytes = raw->ByteSize();
  result.details.files = {path};
  result.device = std::move(raw);
  return result;
}

}  // namespace zida
