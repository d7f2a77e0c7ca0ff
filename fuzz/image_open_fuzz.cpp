// Opens an arbitrary file as an image (by its content, as zida-cli does) and
// reads from the device it gets: hostile headers, tables and descriptors
// reach the image libraries and the sector mapping around them. An input may
// hold a second file after the line "ZIDA-NEXT-FILE": it becomes the E01's
// second segment and the VMDK descriptor's extent (f.E02, f-s001.vmdk).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "storage/DiskImage.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/zida-image-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return folder;
}

void Put(const std::string& path, std::string_view bytes) {
  ::unlink(path.c_str());
  if (bytes.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (2u << 20)) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kSeparator = "\nZIDA-NEXT-FILE\n";
  const size_t cut = input.find(kSeparator);
  const std::string_view first = input.substr(0, cut);
  const std::string_view second = cut == std::string_view::npos ? std::string_view() : input.substr(cut + kSeparator.size());
  const std::string& dir = Folder();
  Put(dir + "/f.E01", first);
  Put(dir + "/f.E02", second);
  Put(dir + "/f-s001.vmdk", second);

  zida::OpenedImage image = zida::OpenImageFile(dir + "/f.E01");
  if (!image.device) {
    if (image.error.empty() || image.error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  zida::IStorageDev& dev = *image.device;
  const uint64_t sectors = dev.GetSectorCount();
  std::vector<uint8_t> buffer(256 * 512);
  // The start in one large read and sector by sector, then spots spread over
  // the declared size, the last sectors and past the end.
  dev.ReadSectors(buffer.data(), 0, 256);
  for (uint64_t s = 0; s < 16; ++s) dev.ReadSectors(buffer.data(), s, 1);
  for (uint64_t i = 1; i <= 16; ++i) dev.ReadSectors(buffer.data(), sectors / 17 * i, 8);
  if (sectors > 0) dev.ReadSectors(buffer.data(), sectors - 1, 8);
  dev.ReadSectors(buffer.data(), sectors, 1);
  return 0;
}
