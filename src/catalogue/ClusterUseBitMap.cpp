/*
 * Records which clusters of a volume the catalogue tree occupies, one bit per cluster in 64-bit
 * words, so the signature scan can ask about any device sector. FillFromTree walks the tree
 * breadth-first and marks each entry's clusters through MarkCluster and MarkSector. IsClusterUsed
 * maps a device sector to a cluster with the same arithmetic. The count cap of 2^32 keeps the
 * bitmap at most 512 MiB.
 */
#include "catalogue/ClusterUseBitMap.h"

#include <algorithm>
#include <deque>

#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"
#include "core/Types.h"

namespace zida {

namespace {
constexpr uint64_t kClusterLimit = uint64_t{1} << 32;
}

// A sectors-per-cluster of 0 is raised to 1, so the sector-to-cluster divisions never divide by
// zero.
CClusterUseBitMap::CClusterUseBitMap(uint64_t volumeStart, uint32_t sectorsPerCluster, uint64_t clusterCount)
    : volumeStart_(volumeStart),
      sectorsPerCluster_(std::max<uint32_t>(sectorsPerCluster, 1)),
      clusterCount_(std::min(clusterCount, kClusterLimit)),
      bits_((clusterCount_ + 63) / 64, 0) {}

int CClusterUseBitMap::IsClusterUsed(uint64_t deviceSector) {
  if (deviceSector < volumeStart_) return 1;
  // For example, with volume start 2048 and 8 sectors per cluster, sector 2063 gives (2063 - 2048)
  // / 8 = cluster 1, which is bit 1 of word 0.
  const uint64_t cluster = (deviceSector - volumeStart_) / sectorsPerCluster_;
  if (cluster >= clusterCount_) return 1;
  return (bits_[cluster / 64] >> (cluster % 64)) & 1 ? 1 : 0;
}

void CClusterUseBitMap::MarkCluster(uint64_t cluster) {
  if (cluster >= clusterCount_) return;
  bits_[cluster / 64] |= uint64_t{1} << (cluster % 64);
}

void CClusterUseBitMap::MarkSector(uint64_t deviceSector) {
  if (deviceSector < volumeStart_) return;
  MarkCluster((deviceSector - volumeStart_) / sectorsPerCluster_);
}

void CClusterUseBitMap::FillFromTree(const CFileNode& volume) {
  const uint64_t clusterBytes = uint64_t{sectorsPerCluster_} * kSectorSize;
  std::deque<const CFileNode*> queue;
  for (const CFileNode* c = volume.GetFirstChild(); c; c = c->GetNextSibling()) queue.push_back(c);
  while (!queue.empty()) {
    const CFileNode* node = queue.front();
    queue.pop_front();
    for (const CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) queue.push_back(c);
    const IFileProperties* p = node->GetProperties();
    if (!p) continue;
    const IDataRunList* runs = p->GetDataRunList();
    if (runs && runs->IsResident()) {
      // Resident data lives inside its record, so only the sector its single run names is marked.
      if (runs->RunCount() > 0) MarkSector(runs->RunAt(0).start);
    } else if (runs) {
      const uint64_t size = p->GetSize();
      uint64_t marked = 0;
      bool first = true;
      for (size_t r = 0; r < runs->RunCount(); ++r) {
        const DataRun& run = runs->RunAt(r);
        if (run.IsSparse()) continue;
        // `first` makes the loop mark at least one cluster, even for a size of zero. After that,
        // marking stops once the marked clusters cover the size. For example, with 4096-byte
        // clusters and a 5000-byte file, two clusters are marked. Sparse runs occupy nothing and
        // are skipped.
        for (uint64_t i = 0; i < run.length && (first || marked * clusterBytes < size); ++i) {
          // A damaged run can name clusters far beyond the volume; past the
          // end nothing more can be marked.
          if (run.start + i >= clusterCount_) break;
          MarkCluster(run.start + i);
          ++marked;
          first = false;
        }
        if (!first && marked * clusterBytes >= size) break;
      }
    }
    uint64_t record = 0;
    if (p->GetFileRecordSector(record)) {
      MarkSector(record);
      // With one-sector clusters, the sector after the record start is its own cluster, so it is
      // marked too.
      if (sectorsPerCluster_ == 1) MarkSector(record + 1);
    }
  }
}

}  // namespace zida
