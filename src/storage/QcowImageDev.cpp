// QCOW images through libqcow.
#ifdef ZIDA_HAVE_LIBQCOW

#include <libqcow.h>

#include "storage/ImageLibraries.h"

namespace zida::image {

namespace {

std::string Message(libqcow_error_t** error) {
  return TakeLibraryMessage(error, libqcow_error_sprint, libqcow_error_free);
}

// Owns one libqcow file handle, opened by Open and released by the destructor.
class CQcowImageDev final : public CDiskImageDev {
 public:
  // Also runs after a failed Open: initialize may have set file_ even when a later step failed, so
  // close is tried on a handle that may not be open, with its error ignored.
  ~CQcowImageDev() override {
    if (!file_) return;
    libqcow_file_close(file_, nullptr);
    libqcow_file_free(&file_, nullptr);
  }

  bool Open(const std::string& path, std::string* message) {
    libqcow_error_t* error = nullptr;
    size64_t media = 0;
    uint32_t encryption = 0;
    size_t backing = 0;
    // Each step must return 1; the backing-name size call is only checked for -1, and a size of 1
    // or less is taken below as no backing file.
    if (libqcow_file_initialize(&file_, &error) != 1 ||
        libqcow_file_open(file_, path.c_str(), LIBQCOW_OPEN_READ, &error) != 1 ||
        libqcow_file_get_media_size(file_, &media, &error) != 1 ||
        libqcow_file_get_encryption_method(file_, &encryption, &error) != 1 ||
        libqcow_file_get_utf8_backing_filename_size(file_, &backing, &error) == -1) {
      *message = "not a readable QCOW image: " + Message(&error);
      return false;
    }
    // Without its backing file an overlay would read as zeroes where the
    // backing file holds the data; an encrypted one would read as noise.
    if (backing > 1) {
      *message = "a QCOW overlay, which holds only the changes to its backing file; open the backing file, or "
                 "merge the two first (qemu-img convert)";
      return false;
    }
    if (encryption != LIBQCOW_ENCRYPTION_METHOD_NONE) {
      *message = "an encrypted QCOW image, which cannot be read without its key";
      return false;
    }
    details_.format = ImageFormat::kQcow;
    details_.files = {path};
    SetMedia(media, 64 * 1024);
    return true;
  }

 protected:
  // A short read counts as a failure; any library error is freed at once because only success or
  // failure is reported.
  bool ReadBytes(void* buffer, size_t size, uint64_t offset) override {
    libqcow_error_t* error = nullptr;
    const ssize_t got = libqcow_file_read_buffer_at_offset(file_, buffer, size, static_cast<off64_t>(offset), &error);
    if (error) libqcow_error_free(&error);
    return got >= 0 && static_cast<size_t>(got) == size;
  }

 private:
  libqcow_file_t* file_ = nullptr;
};

}  // namespace

// On failure the half-built device is destroyed on return, which closes its handle, and *error
// holds the reason.
std::unique_ptr<CDiskImageDev> OpenQcow(const std::string& path, ImageFormat, std::string* error) {
  auto device = std::make_unique<CQcowImageDev>();
  if (!device->Open(path, error)) return nullptr;
  return device;
}

}  // namespace zida::image

#endif  // ZIDA_HAVE_LIBQCOW
