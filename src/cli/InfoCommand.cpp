#include <cstdio>

#include "cli/CliCommon.h"
#include "core/Text.h"
#include "core/Types.h"
#include "storage/DiskDev.h"
#include "devices/Source.h"

namespace zida::cli {

namespace {

const char* const kInfoUsage =
    "Usage: zida-cli info SOURCE\n"
    "\n"
    "Shows what SOURCE is (image, disk or partition), its name and its size.\n";

}  // namespace

int RunInfo(const Args& args) {
  SourceCommand parsed;
  if (const int status = ParseSourceCommand(args, "info", kInfoUsage, {}, &parsed); status >= 0) return status;
  const OpenedSource& opened = parsed.opened;
  const uint64_t sectors = opened.device->GetSectorCount();
  std::printf("Source:  %s\n", opened.path.c_str());
  std::printf("Type:    %s\n", SourceKindName(opened.kind));
  if (opened.kind == SourceKind::kDisk) {
    auto* disk = static_cast<CDiskDev*>(opened.device.get());
    std::printf("Name:    %s\n", ToUtf8(DiskDisplayName(*disk)).c_str());
    if (disk->GetDiskNumber() >= 0) std::printf("Disk:    %d\n", disk->GetDiskNumber());
  }
  std::printf("Sectors: %llu\n", static_cast<unsigned long long>(sectors));
  std::printf("Size:    %s (%llu bytes)\n", FormatSize(SectorsToBytes(sectors)).c_str(),
              static_cast<unsigned long long>(SectorsToBytes(sectors)));
  return kExitDone;
}

}  // namespace zida::cli
