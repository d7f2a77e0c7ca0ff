#include "catalogue/DataRunList.h"

#include <algorithm>
#include <vector>

#include "core/ByteReader.h"
#include "core/Types.h"
#include "storage/IStorageDev.h"

namespace zida {

static_assert(sizeof(void*) != 8 || sizeof(CResidentNTFSDataRunList) == 40, "a run list outgrew its allocator class");

IDataRunList::~IDataRunList() {
  if (count_ > 1) delete[] many_.runs;
}

void IDataRunList::AppendRun(const DataRun& run) {
  if (count_ > 0 && !run.IsSparse()) {
    DataRun& last = Last();
    if (!last.IsSparse() && last.start + last.length == run.start) {
      last.length += run.length;
      return;
    }
  }
  PushRun(run);
}

void IDataRunList::PushRun(const DataRun& run) {
  // Memory runs out long before a real list gets here.
  if (count_ >= kMaxRuns) return;
  if (count_ == 0) {
    one_ = run;
  } else {
    if (count_ == 1 || count_ == many_.capacity) {
      const uint32_t grown = count_ == 1 ? 4 : count_ * 2;
      auto* bigger = new DataRun[grown];
      if (count_ == 1) {
        bigger[0] = one_;
      } else {
        std::copy(many_.runs, many_.runs + count_, bigger);
        delete[] many_.runs;
      }
      many_.runs = bigger;
      many_.capacity = grown;
    }
    many_.runs[count_] = run;
  }
  ++count_;
}

const DataRun* IDataRunList::FirstRun() {
  cursor_ = 0;
  return count_ == 0 ? nullptr : &RunAt(0);
}

const DataRun* IDataRunList::NextRun() {
  if (cursor_ < count_) ++cursor_;
  return cursor_ < count_ ? &RunAt(cursor_) : nullptr;
}

int CNoneResidentNTFSDataRunList::DecodeMappingPairs(const uint8_t* bytes, size_t length) {
  if (!bytes) return 1;
  const ByteReader reader(bytes, length);
  uint64_t previousStart = 0;
  size_t p = 0;
  // Every pass consumes at least the header byte, so the loop ends within `length` passes.
  while (p < length) {
    const uint8_t header = reader.U8(p);
    if (header == 0) break;
    const size_t lengthWidth = header & 0x0F;
    const size_t offsetWidth = header >> 4;
    // Wider fields do not occur on a sound volume; what follows them cannot be trusted.
    if (lengthWidth > 8 || offsetWidth > 8) break;
    if (!reader.Has(p + 1, lengthWidth + offsetWidth)) break;

    DataRun run;
    run.length = lengthWidth ? reader.Le(p + 1, lengthWidth) : 0;
    if (offsetWidth == 0) {
      run.start = kSparseRunStart;
    } else {
      uint64_t offset = reader.Le(p + 1 + lengthWidth, offsetWidth);
      if (offsetWidth < 8 && (offset >> (8 * offsetWidth - 1)) & 1) offset |= ~uint64_t{0} << (8 * offsetWidth);
      run.start = previousStart + offset;  // wraps like the signed sum it stands for
      previousStart = run.start;
    }
    PushRun(run);
    p += 1 + lengthWidth + offsetWidth;
  }
  return 1;
}

CResidentNTFSDataRunList::CResidentNTFSDataRunList(uint64_t recordSector, uint32_t residentOffset) {
  residentOffset_ = residentOffset;
  PushRun({recordSector, 1});
}

CRAWDataRunList::CRAWDataRunList(uint64_t firstSector, uint64_t sizeBytes) {
  PushRun({firstSector, BytesToSectorsRoundUp(sizeBytes)});
}

int ReadThroughRuns(const IDataRunList& runs, uint64_t fileSize, uint64_t volumeStart, uint32_t sectorsPerCluster,
                    IStorageDev& device, const RunReadSink& sink, uint64_t* delivered) {
  uint64_t remaining = fileSize;
  if (delivered) *delivered = 0;
  std::vector<uint8_t> piece(SectorsToBytes(kRunReadPieceSectors));
  for (size_t i = 0; i < runs.RunCount() && remaining > 0; ++i) {
    const DataRun& run = runs.RunAt(i);
    // The run's sector count, cut to what the file still needs: a hostile
    // length times the cluster size must neither wrap nor be walked in full.
    const uint64_t neededSectors = BytesToSectorsRoundUp(remaining);
    uint64_t runSectors = 0;
    if (sectorsPerCluster) {
      const uint64_t neededClusters = (neededSectors + sectorsPerCluster - 1) / sectorsPerCluster;
      runSectors = run.length >= neededClusters ? neededSectors : run.length * sectorsPerCluster;
    }
    const uint64_t firstSector = volumeStart + run.start * sectorsPerCluster;
    for (uint64_t done = 0; done < runSectors && remaining > 0;) {
      const uint64_t count = std::min<uint64_t>(kRunReadPieceSectors, runSectors - done);
      const size_t bytes = static_cast<size_t>(SectorsToBytes(count));
      std::fill_n(piece.begin(), bytes, uint8_t{0});
      // The outcome is not checked on purpose: an unreadable piece is delivered
      // as the zeros it was cleared to, so the rest of the file is still saved.
      if (!run.IsSparse()) device.ReadSectors(piece.data(), firstSector + done, count);
      const size_t give = static_cast<size_t>(std::min<uint64_t>(bytes, remaining));
      const uint64_t position = fileSize - remaining;
      if (position + give > runs.GetValidBytes()) {
        const uint64_t validHere = runs.GetValidBytes() > position ? runs.GetValidBytes() - position : 0;
        std::fill(piece.begin() + static_cast<ptrdiff_t>(validHere), piece.begin() + static_cast<ptrdiff_t>(give), uint8_t{0});
      }
      remaining -= give;
      done += count;
      if (delivered) *delivered += give;
      if (const int answer = sink(piece.data(), give)) return answer;
    }
  }
  return 0;
}

}  // namespace zida
