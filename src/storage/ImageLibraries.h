#pragma once

// The image formats read through their own libraries. Each opener is
// compiled only when its library is (ZIDA_HAVE_LIB...); OpenImageFile calls
// them. Not for use outside storage/.

#include <memory>
#include <string>

#include "storage/DiskImage.h"

namespace zida::image {

// Each returns the opened device, or nullptr with `error` set to one line.
// `format` is the one DetectImageFormat found (libvhdi reads VHD and VHDX).
std::unique_ptr<CDiskImageDev> OpenEwf(const std::string& path, ImageFormat format, std::string* error);
std::unique_ptr<CDiskImageDev> OpenVhdi(const std::string& path, ImageFormat format, std::string* error);
std::unique_ptr<CDiskImageDev> OpenVmdk(const std::string& path, ImageFormat format, std::string* error);
std::unique_ptr<CDiskImageDev> OpenQcow(const std::string& path, ImageFormat format, std::string* error);

// The last message of a library error (they all share one error layout), on
// one line, and frees the error.
template <typename Error, typename Sprint, typename Free>
std::string TakeLibraryMessage(Error** error, Sprint sprint, Free free) {
  if (!error || !*error) return "unknown error";
  char text[512] = {};
  std::string message = sprint(*error, text, sizeof(text)) > 0 ? std::string(text) : std::string("unknown error");
  free(error);
  for (char& c : message)
    if (c == '\n' || c == '\r') c = ' ';
  while (!message.empty() && (message.back() == ' ' || message.back() == '.')) message.pop_back();
  return message;
}

// The folder that holds `path` ("." when none).
std::string FolderOf(const std::string& path);

}  // namespace zida::image
