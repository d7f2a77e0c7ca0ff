/*
 * Reads a found file whole through a wrapper that watches every device read, then decides whether
 * the result may be shown. A reader refusal gives no content. So does a short file whose runs
 * reach past the device's end, and so does any refused sector read; each case comes with a
 * one-line message that starts with the file's name. SectorPastEnd walks the data runs cluster by
 * cluster to find where they leave the device.
 */
#include "app/preview/ContentRead.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "catalogue/RecoveryWriter.h"
#include "core/Text.h"
#include "storage/BadSectorMap.h"
#include "storage/IStorageDev.h"

namespace zida::app {

namespace {

// Passes reads through and remembers the first one the device refused.
class CReadWatch : public IStorageDev {
 public:
  explicit CReadWatch(IStorageDev& device) : device_(device) {}
  bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    const bool ok = device_.ReadSectors(buffer, first, count);
    if (!ok && !failed_) {
      failed_ = true;
      // Only the start sector of the first refused request is kept, which may lie before the bad
      // sector itself; later failures leave it unchanged.
      firstFailed_ = first;
    }
    return ok;
  }
  uint64_t GetSectorCount() override { return device_.GetSectorCount(); }
  int GetDeviceKind() override { return device_.GetDeviceKind(); }

  bool Failed() const { return failed_; }
  uint64_t FirstFailed() const { return firstFailed_; }

 private:
  IStorageDev& device_;
  bool failed_ = false;
  uint64_t firstFailed_ = 0;
};

// The first device sector past the end that the file's runs need, if any: the
// reader stops there and calls the shorter file a success.
std::optional<uint64_t> SectorPastEnd(const CFileNode& file, uint64_t deviceSectors) {
  const IFileProperties* p = file.GetProperties();
  const IDataRunList* runs = p ? p->GetDataRunList() : nullptr;
  uint64_t start = 0;
  uint32_t spc = 0;
  // No runs, resident data, no known volume location or zero sectors per cluster all give no
  // answer, which ReadContent takes as no past-end fault.
  if (!runs || runs->IsResident() || !file.GetVolumeLocation(start, spc) || spc == 0) return std::nullopt;
  const uint64_t clusterBytes = uint64_t{spc} * 512;
  uint64_t needed = p->GetSize();
  for (size_t i = 0; i < runs->RunCount() && needed > 0; ++i) {
    const DataRun& run = runs->RunAt(i);
    // Only as many clusters as the remaining size needs are counted: with 8 sectors a cluster
    // (4096 bytes) and 10000 bytes left, at most 3.
    const uint64_t clusters = std::min(run.length, (needed + clusterBytes - 1) / clusterBytes);
    if (!run.IsSparse()) {
      // In clusters from the volume's start, so that nothing overflows.
      const uint64_t room = deviceSectors > start ? (deviceSectors - start) / spc : 0;
      if (run.start >= room || clusters > room - run.start) {
        // With 1000 device sectors, the volume at sector 200 and 8 sectors a cluster, room is 100
        // clusters; a run at cluster 95 of 10 clusters overruns and gives 200 + 100 * 8 = 1000,
        // while a run starting at 120 gives 200 + 120 * 8 = 1160.
        return start + std::max(run.start, room) * spc;
      }
    }
    // Sparse runs take no device sectors but still use up their share of the size.
    needed -= std::min(needed, clusters * clusterBytes);
  }
  return std::nullopt;
}

std::string NameOf(const CFileNode& file) {
  const IFileProperties* p = file.GetProperties();
  return p ? ToUtf8(std::u16string_view(p->GetName(), p->GetNameLength())) : std::string("(no name)");
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadContent(IStorageDev& device, CFileNode& file, std::string* error) {
  CReadWatch watch(device);
  // A map of this read's own: sectors found bad are not asked for twice.
  CBadSectorMap bad;
  auto content = ReadFileToMemory(watch, file, &bad);
  char text[160];
  if (!content) {
    std::snprintf(text, sizeof text, "cannot read the file (no data, unreadable kind or over %" PRIu64 " MiB)",
                  static_cast<uint64_t>(kMaxFileInMemory >> 20));
  } else if (const auto past = content->size() < file.GetProperties()->GetSize()
                                    ? SectorPastEnd(file, device.GetSectorCount())
                                    : std::nullopt) {
    // This check runs only when the content came back shorter than the recorded size. It comes
    // before the failed-read check, so runs past the end are named as such rather than as plain
    // read errors.
    std::snprintf(text, sizeof text, "read error at sector %" PRIu64 " (the file's runs reach past the device's end)",
                  *past);
    content.reset();
  } else if (watch.Failed()) {
    // The count comes from this read's own bad-sector map.
    std::snprintf(text, sizeof text, "read error at sector %" PRIu64 " (%" PRIu64 " sectors unreadable)",
                  watch.FirstFailed(), bad.SectorCount());
    content.reset();
  } else {
    return content;
  }
  if (error) *error = NameOf(file) + ": " + text;
  return std::nullopt;
}

}  // namespace zida::app
