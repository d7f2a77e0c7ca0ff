#include "raw/RAWSearchController.h"

#include <algorithm>
#include <cstring>

#include "catalogue/ScanStatistics.h"
#include "core/Log.h"
#include "core/Types.h"
#include "raw/FileTypeTable.h"
#include "raw/RawScanSettings.h"

namespace zida {

namespace {

uint16_t Prefix(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

// Whatever an analyser read from the content, a carved file ends by the
// largest-carved-file setting and by the end of the device: a stray signature
// with a random length field would otherwise list gigabytes of other files.
void BoundSize(CRawFileInfo& record, IStorageDev* device) {
  record.size = std::min(record.size, LargestCarvedFile());
  const uint64_t sectors = device ? device->GetSectorCount() : 0;
  if (sectors) {
    // The sectors of a gap between two pieces are not the file's.
    const uint64_t skipped = record.startSector + std::min(record.gapSectors, sectors);
    const uint64_t left = skipped < sectors ? SectorsToBytes(sectors - skipped) : 0;
    record.size = std::min(record.size, left);
  }
  if (record.firstPieceBytes >= record.size) record.firstPieceBytes = record.gapSectors = 0;
}

}  // namespace

void CRAWSearchController::BeginSearch() {
  analysers_.clear();
  keyed_.clear();
  unkeyed_.clear();
  prepared_.reset();
  text_.reset();
  // Without a result set there is nowhere to put a carved file.
  if (!rawFiles_) return;
  const RawScanSettings& settings = rawFiles_->Settings();
  BuildAnalyserList(settings.chosenTypes, analysers_);
  for (const auto& a : analysers_) a->RegisterSignatures(keyed_);
  SignatureTable kept;
  for (SignatureEntry& e : keyed_) {
    if (e.keyOffset != 0) {
      unkeyed_.push_back(std::move(e));
    } else if (e.key.size() < 2) {
      LogError("signature scan: a key of %zu byte(s) cannot be matched; dropped", e.key.size());
    } else {
      kept.push_back(std::move(e));
    }
  }
  // Byte-wise order, a key before its longer extensions; equal keys keep
  // their registration order.
  std::stable_sort(kept.begin(), kept.end(), [](const SignatureEntry& a, const SignatureEntry& b) {
    return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end(),
                                        [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
  });
  keyed_ = std::move(kept);
  keyedPrefixes_.clear();
  prefixBits_.assign(65536 / 64, 0);
  for (const SignatureEntry& e : keyed_) {
    const uint16_t prefix = Prefix(reinterpret_cast<const uint8_t*>(e.key.data()));
    keyedPrefixes_.push_back(prefix);
    prefixBits_[prefix / 64] |= uint64_t{1} << (prefix % 64);
  }
  const bool text = settings.carveText && IsChosenType(settings, kTextFileType);
  text_ = text ? std::make_unique<TextCarver>(settings.largestCarvedFile) : nullptr;
}

int CRAWSearchController::SearchSectors(uint64_t firstSector, uint64_t sectorCount, const ScanBlock& block,
                                        ScanStatistics& statistics) {
  sectorCount = std::min<uint64_t>(sectorCount, block.bytes.size() / kSectorSize);
  if ((analysers_.empty() && !text_) || sectorCount == 0 || !rawFiles_) return 1;
  const RawScanScope scope(rawFiles_->Settings());
  // Unreadable sectors are zeros, which no signature starts with.
  const uint8_t* bytes = block.bytes.data();
  for (uint64_t i = 0; i < sectorCount; ++i) ExamineSector(bytes + SectorsToBytes(i), firstSector + i, statistics);
  // After the analysers: a file they found ends the text before it.
  if (text_) text_->SearchSectors(bytes, firstSector, sectorCount, *rawFiles_, statistics);
  // A record prepared for the range and not taken is not kept past it.
  prepared_.reset();
  return 1;
}

void CRAWSearchController::ExamineSector(const uint8_t* sector, uint64_t sectorNumber, ScanStatistics& statistics) {
  if (sector[0] == 0 && sector[1] == 0 && sector[2] == 0 && sector[3] == 0) return;
  const uint16_t probe = Prefix(sector);
  // Most sectors start with no key's prefix: one bit test, no search.
  const bool keyed = (prefixBits_[probe / 64] >> (probe % 64)) & 1;
  auto it = keyed ? std::lower_bound(keyedPrefixes_.begin(), keyedPrefixes_.end(), probe) : keyedPrefixes_.end();
  IRawFileAnalyser* refused = nullptr;
  for (size_t k = static_cast<size_t>(it - keyedPrefixes_.begin()); k < keyed_.size() && keyedPrefixes_[k] == probe;
       ++k) {
    IRawFileAnalyser* a = keyed_[k].analyser;
    // An analyser with several keys of one prefix has already answered.
    if (a == refused) continue;
    if (!prepared_) prepared_ = std::make_unique<CRawFileInfo>();
    if (a->Recognize(sector, *prepared_, this)) {
      Take(a, sectorNumber, statistics);
      return;
    }
    *prepared_ = CRawFileInfo{};
    refused = a;
  }
  for (const SignatureEntry& e : unkeyed_) {
    if (!prepared_) prepared_ = std::make_unique<CRawFileInfo>();
    if (e.analyser->Recognize(sector, *prepared_, this)) {
      Take(e.analyser, sectorNumber, statistics);
      return;
    }
    *prepared_ = CRawFileInfo{};
  }
}

bool CRAWSearchController::Take(IRawFileAnalyser* analyser, uint64_t sectorNumber, ScanStatistics& statistics) {
  std::unique_ptr<CRawFileInfo> record = std::move(prepared_);
  record->startSector = sectorNumber;
  record->analyser = analyser;
  record->analyserTypeId = static_cast<uint16_t>(analyser->typeId);
  CRawFileInfo* kept = rawFiles_ ? rawFiles_->Insert(std::move(record)) : nullptr;
  if (!kept) return false;
  ++statistics.counters[kStatCarvedFiles];
  if (kept->size == 0) {
    // A walk that trips over a broken file costs that file only.
    try {
      analyser->DetermineSize(*kept, device_);
    } catch (...) {
    }
  }
  BoundSize(*kept, device_);
  return true;
}

uint64_t CountListedRawFiles(const CRawFileSet& rawFiles) {
  uint64_t n = 0;
  rawFiles.ForEach([&](const CRawFileInfo& r) {
    if (r.size != 0 && !ExtensionOfType(r.typeId).empty() && IsChosenType(rawFiles.Settings(), r.typeId)) ++n;
  });
  return n;
}

}  // namespace zida
