/*
 * Prints what an opened source is for the info command, one labelled line per fact on stdout.
 * Parsing and opening go through ParseSourceCommand with no extra flags. Disk details come from
 * the device, image details from what OpenSource read, and the map line from the attached rescue
 * map. The sector count and size close every report.
 */
#include <cstdio>

#include "cli/CliCommon.h"
#include "core/Text.h"
#include "core/Types.h"
#include "storage/DiskDev.h"
#include "devices/Source.h"

namespace zida::cli {

namespace {

const char* const kInfoUsage =
    "Usage: zida-cli info SOURCE [--map MAPFILE]\n"
    "\n"
    "Shows what SOURCE is (image, disk or partition), its name and its size; for an\n"
    "image file also its format, the files it is read from, the size of the disk it\n"
    "holds and, for E01, the MD5 and SHA1 stored at acquisition. With the map of a\n"
    "rescue copy: how many sectors the copy could not read.\n";

}  // namespace

int RunInfo(const Args& args) {
  SourceCommand parsed;
  if (const int status = ParseSourceCommand(args, "info", kInfoUsage, {}, &parsed); status >= 0) return status;
  const OpenedSource& opened = parsed.opened;
  const uint64_t sectors = opened.device->GetSectorCount();
  std::printf("Source:  %s\n", opened.path.c_str());
  std::printf("Type:    %s\n", SourceKindName(opened.kind));
  if (opened.kind == SourceKind::kDisk) {
    // A source of kind kDisk is expected to hold a CDiskDev; the number line is left out when the
    // disk number is negative.
    auto* disk = static_cast<CDiskDev*>(opened.device.get());
    std::printf("Name:    %s\n", EscapeText(DiskDisplayName(*disk)).c_str());
    if (disk->GetDiskNumber() >= 0) std::printf("Disk:    %d\n", disk->GetDiskNumber());
  }
  if (opened.kind == SourceKind::kImage) {
    const ImageDetails& image = opened.image;
    std::printf("Format:  %s", ImageFormatName(image.format));
    std::printf("\n");
    // Two files print as "first, last" and more as "first ... last", so five split parts show the
    // count, the first and the fifth.
    if (image.files.size() > 1) {
      std::printf("Files:   %zu, %s%s%s\n", image.files.size(), EscapeText(image.files.front()).c_str(),
                  image.files.size() > 2 ? " ... " : ", ", EscapeText(image.files.back()).c_str());
    }
    std::printf("Media:   %s (%llu bytes)\n", FormatSize(image.mediaBytes).c_str(),
                static_cast<unsigned long long>(image.mediaBytes));
    // Read from the image's header: text like any other from a disk.
    if (!image.md5.empty()) std::printf("MD5:     %s (stored at acquisition)\n", EscapeText(image.md5).c_str());
    if (!image.sha1.empty()) std::printf("SHA1:    %s (stored at acquisition)\n", EscapeText(image.sha1).c_str());
  }
  // Printed only when a map was attached; the count is the sectors the map marks as not copied.
  if (!opened.mapPath.empty()) {
    std::printf("Map:     %s, %llu sectors not copied\n", opened.mapPath.c_str(),
                static_cast<unsigned long long>(opened.knownBad.SectorCount()));
  }
  std::printf("Sectors: %llu\n", static_cast<unsigned long long>(sectors));
  std::printf("Size:    %s (%llu bytes)\n", FormatSize(SectorsToBytes(sectors)).c_str(),
              static_cast<unsigned long long>(SectorsToBytes(sectors)));
  return kExitDone;
}

}  // namespace zida::cli
