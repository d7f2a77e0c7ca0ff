// Expert Witness (E01, EWF2) images through libewf.
#ifdef ZIDA_HAVE_LIBEWF

#include <libewf.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "storage/ImageLibraries.h"

namespace zida::image {

namespace {

std::string Message(libewf_error_t** error) {
  return TakeLibraryMessage(error, libewf_error_sprint, libewf_error_free);
}

// The stored hash `name` ("MD5", "SHA1") as text; empty when absent.
std::string StoredHash(libewf_handle_t* handle, const char* name) {
  uint8_t text[128] = {};
  libewf_error_t* error = nullptr;
  const int r = libewf_handle_get_utf8_hash_value(handle, reinterpret_cast<const uint8_t*>(name), std::strlen(name),
                                                  text, sizeof(text) - 1, &error);
  if (error) libewf_error_free(&error);
  if (r != 1) return {};
  std::string value(reinterpret_cast<const char*>(text));
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  if (value.find_first_not_of("0123456789abcdef") != std::string::npos) return {};
  return value;
}

constexpr uint64_t kMaxChunkBytes = 32768ull * 4096;

class CEwfImageDev final : public CDiskImageDev {
 public:
  ~CEwfImageDev() override {
    if (!handle_) return;
    libewf_handle_close(handle_, nullptr);
    libewf_handle_free(&handle_, nullptr);
  }

  bool Open(const std::string& path, std::string* message) {
    libewf_error_t* error = nullptr;
    char** names = nullptr;
    int count = 0;
    // The segment set (.E01, .E02, ...) from the name of any one of them; a
    // file not named like a segment is read alone.
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) == 1) {
      for (int i = 0; i < count; ++i) details_.files.push_back(names[i]);
      libewf_glob_free(names, count, nullptr);
    } else {
      libewf_error_free(&error);
      details_.files = {path};
    }
    std::vector<char*> segments;
    for (std::string& file : details_.files) segments.push_back(file.data());
    const bool opened = libewf_handle_initialize(&handle_, &error) == 1 &&
                        libewf_handle_open(handle_, segments.data(), static_cast<int>(segments.size()),
                                           LIBEWF_OPEN_READ, &error) == 1;
    if (!opened) {
      *message = "not a readable E01 image: " + Message(&error);
      return false;
    }
    size64_t media = 0;
    uint32_t bytesPerSector = 0;
    size32_t chunk = 0;
    if (libewf_handle_get_media_size(handle_, &media, &error) != 1 ||
        libewf_handle_get_bytes_per_sector(handle_, &bytesPerSector, &error) != 1 ||
        libewf_handle_get_chunk_size(handle_, &chunk, &error) != 1) {
      *message = "not a readable E01 image: " + Message(&error);
      return false;
    }
    // libewf allocates a whole chunk for every chunk it reads: a hostile
    // header would have it ask for gigabytes. Imagers write at most 32768
    // sectors per chunk.
    if (chunk == 0 || chunk > kMaxChunkBytes) {
      *message = "not a readable E01 image: it declares chunks of " + std::to_string(chunk) + " bytes";
      return false;
    }
    if (libewf_handle_segment_files_corrupted(handle_, nullptr) == 1 && !SetEndsEarly(message)) return false;
    bytesPerSector_ = bytesPerSector ? bytesPerSector : 512;
    details_.format = ImageFormat::kEwf;
    details_.md5 = StoredHash(handle_, "MD5");
    details_.sha1 = StoredHash(handle_, "SHA1");
    // Whole chunks at least: a chunk is decompressed and checked as one.
    const size_t window = std::max<size_t>(64 * 1024, std::min<size_t>(chunk, 16u << 20));
    SetMedia(media, window);
    if (!details_.warning.empty()) FindReadableEnd(std::max<size32_t>(chunk, 512));
    return true;
  }

 protected:
  // The library hands back a chunk that fails its checksum as zeroes and
  // notes it: such a read fails here, so zeroes never pass for data.
  bool ReadBytes(void* buffer, size_t size, uint64_t offset) override {
    libewf_error_t* error = nullptr;
    if (offset + size > readableEnd_) return false;
    const ssize_t got = libewf_handle_read_random(handle_, buffer, size, static_cast<off64_t>(offset), &error);
    if (error) libewf_error_free(&error);
    if (got < 0 || static_cast<size_t>(got) != size) return false;
    return !TouchesChecksumError(offset, size);
  }

 private:
  // Whether a chunk the library found corrupt lies in the bytes just read.
  bool TouchesChecksumError(uint64_t offset, size_t size) {
    uint32_t count = 0;
    if (libewf_handle_get_number_of_checksum_errors(handle_, &count, nullptr) != 1) return true;
    const uint64_t first = offset / bytesPerSector_, last = (offset + size - 1) / bytesPerSector_;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t start = 0, sectors = 0;
      if (libewf_handle_get_checksum_error(handle_, i, &start, &sectors, nullptr) != 1) return true;
      if (start <= last && first < start + sectors) return true;
    }
    return false;
  }

  // The set ends before its last chunk. A gap (a later segment is there but
  // not the next one) is refused, naming the missing file; a set that merely
  // stops early is read as far as it goes, the rest failing as reads.
  bool SetEndsEarly(std::string* message) {
    const std::string& last = details_.files.back();
    std::string next = last;
    const size_t n = next.size();
    if (n >= 2 && std::isdigit(static_cast<unsigned char>(next[n - 1])) &&
        std::isdigit(static_cast<unsigned char>(next[n - 2]))) {
      const int number = (next[n - 2] - '0') * 10 + (next[n - 1] - '0');
      if (number < 98) {
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02d", number + 1);
        next.replace(n - 2, 2, digits);
        std::string after = next;
        std::snprintf(digits, sizeof(digits), "%02d", number + 2);
        after.replace(n - 2, 2, digits);
        if (::access(next.c_str(), F_OK) != 0 && ::access(after.c_str(), F_OK) == 0) {
          *message = "the E01 segment file '" + next + "' is missing";
          return false;
        }
      }
    }
    details_.warning = "the E01 segment set ends early at '" + last +
                       "' (a segment is missing or cut short): the sectors past its data cannot be read";
    return true;
  }

  // A set that ends early holds its chunks in order up to where it stops.
  // The library keeps (and never frees) a buffer for every missing chunk it
  // is asked for, so the end is found once, by bisection, and reads past it
  // fail here.
  void FindReadableEnd(uint64_t chunk) {
    // The chunk size comes from the file: one byte of a chunk tells whether
    // the library has it, without a buffer of that size here.
    uint8_t byte = 0;
    const uint64_t media = Details().mediaBytes;
    uint64_t readable = 0, missing = (media + chunk - 1) / chunk;  // chunks [0, readable) read, [missing, ...) do not
    while (readable < missing) {
      const uint64_t mid = readable + (missing - readable) / 2;
      if (ReadBytes(&byte, 1, mid * chunk)) {
        readable = mid + 1;
      } else {
        missing = mid;
      }
    }
    readableEnd_ = std::min(media, readable * chunk);
    details_.warning += " (the data stops after byte " + std::to_string(readableEnd_) + ")";
  }

  uint64_t readableEnd_ = UINT64_MAX;
  libewf_handle_t* handle_ = nullptr;
  uint64_t bytesPerSector_ = 512;
};

}  // namespace

std::unique_ptr<CDiskImageDev> OpenEwf(const std::string& path, ImageFormat, std::string* error) {
  auto device = std::make_unique<CEwfImageDev>();
  if (!device->Open(path, error)) return nullptr;
  return device;
}

}  // namespace zida::image

#endif  // ZIDA_HAVE_LIBEWF
