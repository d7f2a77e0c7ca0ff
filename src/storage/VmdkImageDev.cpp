// VMDK images (a descriptor with its extent files, or one sparse file)
// through libvmdk.
#ifdef ZIDA_HAVE_LIBVMDK

#include <libvmdk.h>
#include <unistd.h>

#include <vector>

#include "storage/ImageLibraries.h"

namespace zida::image {

namespace {

// Hands the library's print and free functions to the shared helper, which builds the message text
// from `error`.
std::string Message(libvmdk_error_t** error) {
  return TakeLibraryMessage(error, libvmdk_error_sprint, libvmdk_error_free);
}

class CVmdkImageDev final : public CDiskImageDev {
 public:
  // `handle_` stays null only when initialization never succeeded; any errors from close and free
  // are ignored.
  ~CVmdkImageDev() override {
    if (!handle_) return;
    libvmdk_handle_close(handle_, nullptr);
    libvmdk_handle_free(&handle_, nullptr);
  }

  bool Open(const std::string& path, std::string* message) {
    libvmdk_error_t* error = nullptr;
    if (libvmdk_handle_initialize(&handle_, &error) != 1 ||
        libvmdk_handle_open(handle_, path.c_str(), LIBVMDK_OPEN_READ, &error) != 1) {
      *message = "not a readable VMDK image: " + Message(&error);
      return false;
    }
    size_t parent = 0;
    // Only -1 is taken as failure here; a size of 0 or 1 is then treated as no parent name.
    if (libvmdk_handle_get_utf8_parent_filename_size(handle_, &parent, &error) == -1) {
      *message = "not a readable VMDK image: " + Message(&error);
      return false;
    }
    // Without its parent a child disk reads as zeroes where the parent holds the data.
    if (parent > 1) {
      *message = "a VMDK child (snapshot) disk, which holds only the changes to its parent disk; open the "
                 "parent, or merge the two first";
      return false;
    }
    // Extents are found beside the descriptor, whatever the current folder.
    const std::string folder = FolderOf(path);
    // The extent list is filled before the extents are opened, so that when opening fails the loop
    // below can name the file that is missing.
    ExtentNames(folder);
    if (libvmdk_handle_set_extent_data_files_path(handle_, folder.c_str(), folder.size(), &error) != 1 ||
        libvmdk_handle_open_extent_data_files(handle_, &error) != 1) {
      // Only the first listed extent that does not exist is reported, and the unused library error
      // is freed; if every listed file exists, the library's own message is given instead.
      for (const std::string& extent : details_.files) {
        if (::access(extent.c_str(), F_OK) != 0) {
          if (error) libvmdk_error_free(&error);
          *message = "the VMDK extent file '" + extent + "' is missing";
          return false;
        }
      }
      *message = "cannot read the VMDK extents: " + Message(&error);
      return false;
    }
    size64_t media = 0;
    if (libvmdk_handle_get_media_size(handle_, &media, &error) != 1) {
      *message = "not a readable VMDK image: " + Message(&error);
      return false;
    }
    details_.format = ImageFormat::kVmdk;
    // A monolithic sparse file is its own single extent.
    const auto base = [](const std::string& p) { return p.substr(p.find_last_of('/') + 1); };
    // Compares only the final path components. For example, "img/disk.vmdk" with extents
    // "img/disk-s001.vmdk" and "img/disk-s002.vmdk" gives files "img/disk.vmdk",
    // "img/disk-s001.vmdk", "img/disk-s002.vmdk". A single extent named "disk.vmdk" is cleared
    // first, so the path is not listed twice.
    if (details_.files.size() == 1 && base(details_.files[0]) == base(path)) details_.files.clear();
    details_.files.insert(details_.files.begin(), path);
    SetMedia(media, 64 * 1024);
    return true;
  }

 protected:
  bool ReadBytes(void* buffer, size_t size, uint64_t offset) override {
    libvmdk_error_t* error = nullptr;
    const ssize_t got = libvmdk_handle_read_buffer_at_offset(handle_, buffer, size, static_cast<off64_t>(offset), &error);
    if (error) libvmdk_error_free(&error);
    // A short or negative count counts as a failed read; the library's error is freed and its text
    // dropped.
    return got >= 0 && static_cast<size_t>(got) == size;
  }

 private:
  // The extent files the descriptor names, as paths in `folder`.
  void ExtentNames(const std::string& folder) {
    // Errors are not collected here: if the count cannot be read the list stays as it is, and a
    // descriptor that cannot be read is skipped.
    int count = 0;
    if (libvmdk_handle_get_number_of_extents(handle_, &count, nullptr) != 1) return;
    for (int i = 0; i < count && i < 100000; ++i) {
      libvmdk_extent_descriptor_t* extent = nullptr;
      if (libvmdk_handle_get_extent_descriptor(handle_, i, &extent, nullptr) != 1) continue;
      size_t size = 0;
      // Names of fewer than 2 or more than 4095 bytes, counting the size the library reports, are
      // left out of the list.
      if (libvmdk_extent_descriptor_get_utf8_filename_size(extent, &size, nullptr) == 1 && size > 1 && size < 4096) {
        std::vector<uint8_t> name(size);
        if (libvmdk_extent_descriptor_get_utf8_filename(extent, name.data(), size, nullptr) == 1) {
          // Drops the last byte of the reported size, the terminating NUL.
          std::string text(name.begin(), name.end() - 1);
          const size_t slash = text.find_last_of('/');
          // Keeps only the final path component, so every extent is looked up in `folder` whatever
          // path the descriptor gives.
          if (slash != std::string::npos) text = text.substr(slash + 1);
          details_.files.push_back(folder == "." ? text : folder + "/" + text);
        }
      }
      // Freed on every pass that got a descriptor, including those whose name was skipped.
      libvmdk_extent_descriptor_free(&extent, nullptr);
    }
  }

  libvmdk_handle_t* handle_ = nullptr;
};

}  // namespace

// The format argument is ignored; `Open` always records `kVmdk`.
std::unique_ptr<CDiskImageDev> OpenVmdk(const std::string& path, ImageFormat, std::string* error) {
  auto device = std::make_unique<CVmdkImageDev>();
  if (!device->Open(path, error)) return nullptr;
  return device;
}

}  // namespace zida::image

#endif  // ZIDA_HAVE_LIBVMDK
