// Every analyser of the signature scan on arbitrary file bodies: the input is
// a small disk whose first sector starts the file. Each analyser is asked to
// recognise it and to size it by reading on through the
// device (whatever they answered); then the whole scan runs over the
// input's sectors, with plain-text carving on for half the inputs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raw/FileTypeTable.h"
#include "raw/RAWSearchController.h"
#include "raw/RawFileAnalyser.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/GraphicsAnalysers.h"
#include "catalogue/ScanStatistics.h"
#include "storage/MemoryStorageDev.h"

using namespace zida;

namespace {


const std::vector<uint32_t>& EveryType() {
  static const std::vector<uint32_t> ids = [] {
    std::vector<uint32_t> v;
    for (uint32_t id = 0; id <= kMaxFileTypeId; ++id) v.push_back(id);
    return v;
  }();
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::vector<uint8_t> image(data, data + size);
  image.resize(std::max<size_t>(512, (size + 511) / 512 * 512), 0);
  CMemoryStorageDev dev(image);
  dev.SetRecordReads(false);
  std::vector<uint8_t> first(512, 0);
  std::memcpy(first.data(), data, std::min<size_t>(size, 512));

  AnalyserList analysers;
  BuildAnalyserList(EveryType(), analysers);
  for (const auto& a : analysers) {
    CRawFileInfo record;
    a->Recognize(first.data(), record, nullptr);
    // The walks must hold on any body, recognised or not.
    record.size = 0;
    a->DetermineSize(record, &dev);
  }
  (void)TiffFiles::FindTag(data, size, 271);

  // The whole scan, plain-text carving included: the input's first byte
  // turns it on or off, and a small limit stops text runs mid-input.
  CRAWSearchController raw;
  CRawFileSet set;
  RawScanSettings& settings = set.Settings();
  settings.chosenTypes = EveryType();
  settings.carveText = size > 0 && (data[0] & 1);
  settings.largestCarvedFile = size > 0 && (data[0] & 2) ? 1536 : 50'000'000;
  ScanStatistics statistics;
  raw.SetDevice(&dev);
  raw.SetRawFileSet(&set);
  raw.BeginSearch();
  raw.SearchSectors(0, dev.GetSectorCount(), ScanBlock{image}, statistics);
  return 0;
}
