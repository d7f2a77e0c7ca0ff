// VHD and VHDX images through libvhdi.
#ifdef ZIDA_HAVE_LIBVHDI

#include <libvhdi.h>

#include "storage/ImageLibraries.h"

namespace zida::image {

namespace {

// Hands the library's print and free functions to the shared helper, which builds the message text
// from `error`.
std::string Message(libvhdi_error_t** error) {
  return TakeLibraryMessage(error, libvhdi_error_sprint, libvhdi_error_free);
}

class CVhdiImageDev final : public CDiskImageDev {
 public:
  // `file_` stays null only when initialization never succeeded; any errors from close and free
  // are ignored.
  ~CVhdiImageDev() override {
    if (!file_) return;
    libvhdi_file_close(file_, nullptr);
    libvhdi_file_free(&file_, nullptr);
  }

  bool Open(const std::string& path, ImageFormat format, std::string* message) {
    const std::string name = ImageFormatName(format);
    libvhdi_error_t* error = nullptr;
    size64_t media = 0;
    uint32_t diskType = 0;
    // The calls run in order and stop at the first one that does not return 1, and its error
    // becomes the message; a handle left half-open here is released by the destructor.
    if (libvhdi_file_initialize(&file_, &error) != 1 ||
        libvhdi_file_open(file_, path.c_str(), LIBVHDI_OPEN_READ, &error) != 1 ||
        libvhdi_file_get_media_size(file_, &media, &error) != 1 ||
        libvhdi_file_get_disk_type(file_, &diskType, &error) != 1) {
      *message = "not a readable " + name + " image: " + Message(&error);
      return false;
    }
    // Without its parent a differencing disk would read as zeroes where the
    // parent holds the data.
    if (diskType == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
      *message = "a differencing " + name + " image, which holds only the changes to its parent disk; "
                 "open the parent image, or merge the two first";
      return false;
    }
    details_.format = format;
    details_.files = {path};
    SetMedia(media, 64 * 1024);
    return true;
  }

 protected:
  bool ReadBytes(void* buffer, size_t size, uint64_t offset) override {
    libvhdi_error_t* error = nullptr;
    // A short or negative count counts as a failed read; the library's error is freed and its text
    // dropped.
    const ssize_t got = libvhdi_file_read_buffer_at_offset(file_, buffer, size, static_cast<off64_t>(offset), &error);
    if (error) libvhdi_error_free(&error);
    return got >= 0 && static_cast<size_t>(got) == size;
  }

 private:
  libvhdi_file_t* file_ = nullptr;
};

}  // namespace

// On failure returns null with `error` set, and destroying the device releases whatever `Open` had
// acquired.
std::unique_ptr<CDiskImageDev> OpenVhdi(const std::string& path, ImageFormat format, std::string* error) {
  auto device = std::make_unique<CVhdiImageDev>();
  if (!device->Open(path, format, error)) return nullptr;
  return device;
}

}  // namespace zida::image

#endif  // ZIDA_HAVE_LIBVHDI
