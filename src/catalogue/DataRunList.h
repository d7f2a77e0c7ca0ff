#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zida {

class IStorageDev;

// One extent of a file in allocation units of its volume node (sectors per
// cluster x 512 bytes), counted from the volume node's start sector.
struct DataRun {
  uint64_t start = 0;  // kSparseRunStart: no storage, reads as zeros
  uint64_t length = 0;
  bool IsSparse() const;
  bool operator==(const DataRun&) const = default;
};
inline constexpr uint64_t kSparseRunStart = ~uint64_t{0};
inline bool DataRun::IsSparse() const { return start == kSparseRunStart; }

// Where the contents of one file lie, in file order. The list owns its runs.
// FirstRun/NextRun share one cursor per list; RunCount/RunAt need none.
// Most files have one run: it is kept in the list itself, more go to one
// array that grows by doubling.
class IDataRunList {
 public:
  IDataRunList(const IDataRunList&) = delete;
  IDataRunList& operator=(const IDataRunList&) = delete;
  virtual ~IDataRunList();
  virtual int IsResident() const { return 0; }
  // Byte offset of a resident value inside its file record.
  virtual uint32_t GetResidentOffset() const { return 0; }

  // Appends, growing the last run instead when `run` continues it.
  void AppendRun(const DataRun& run);
  static constexpr uint32_t kMaxRuns = 1u << 31;
  // Appends without merging; a list keeps at most kMaxRuns runs.
  void PushRun(const DataRun& run);

  const DataRun* FirstRun();
  const DataRun* NextRun();
  bool AtEnd() const { return cursor_ >= count_; }

  size_t RunCount() const { return count_; }
  const DataRun& RunAt(size_t index) const { return count_ > 1 ? many_.runs[index] : one_; }

  // Bytes from the file's start that were ever written (exFAT's valid data
  // length); the rest reads as zeros whatever the clusters hold. A resident
  // value lies whole in its record: no limit applies and none is kept.
  uint64_t GetValidBytes() const { return IsResident() ? ~uint64_t{0} : validBytes_; }
  void SetValidBytes(uint64_t bytes) {
    if (!IsResident()) validBytes_ = bytes;
  }

 protected:
  IDataRunList() = default;

  // Trees hold a list for each of millions of files: 40 bytes, one size
  // class of the allocator below 48. What no list needs at once shares space.
  union {
    DataRun one_{};  // the only run while there is at most one
    struct {
      DataRun* runs;  // owned; every run once there are more
      uint32_t capacity;
    } many_;
  };
  union {
    uint64_t validBytes_ = ~uint64_t{0};
    uint32_t residentOffset_;  // of a resident list, which has no valid-bytes limit
  };
  uint32_t count_ = 0;
  uint32_t cursor_ = 0;

 private:
  DataRun& Last() { return count_ > 1 ? many_.runs[count_ - 1] : one_; }
};

// A non-resident NTFS $DATA attribute.
class CNoneResidentNTFSDataRunList : public IDataRunList {
 public:
  // Appends the runs of an NTFS mapping-pairs array of `length` bytes. Stops at
  // the terminating zero, at the end of the bytes, at a field that does not fit
  // in them, or at a field wider than 8 bytes. Returns 1.
  int DecodeMappingPairs(const uint8_t* bytes, size_t length);
};

// A resident NTFS value: one run naming the sector of its file record; the
// bytes stay in the record, at the resident offset.
class CResidentNTFSDataRunList : public IDataRunList {
 public:
  CResidentNTFSDataRunList(uint64_t recordSector, uint32_t residentOffset);
  int IsResident() const override { return 1; }
  uint32_t GetResidentOffset() const override { return residentOffset_; }
};

// FAT cluster chains, built cluster by cluster with AppendRun.
class CFATDataRunList : public IDataRunList {
 public:
  CFATDataRunList() = default;
};

// A carved file: one run of whole sectors from its first device sector.
class CRAWDataRunList : public IDataRunList {
 public:
  CRAWDataRunList() = default;
  CRAWDataRunList(uint64_t firstSector, uint64_t sizeBytes);
};

// Largest piece a file is read in: 128 sectors.
inline constexpr uint32_t kRunReadPieceSectors = 128;

// Receives the bytes of a file in order. Answers 0 to go on; anything else
// stops the read and becomes its result (cancel, write failure, ...).
using RunReadSink = std::function<int(const uint8_t* data, size_t size)>;

// Streams the first `fileSize` bytes of an uncompressed, non-resident file
// through its runs, in pieces of at most 128 sectors. The volume node's
// location is (`volumeStart`, `sectorsPerCluster`). Sparse runs and bytes past
// the list's valid bytes give zeros, and so does a piece the device could not
// read: recovery goes on past bad
// sectors. Stops early when the runs end. `delivered` gets the byte count
// handed to the sink. Returns 0, or the sink's answer that stopped it.
int ReadThroughRuns(const IDataRunList& runs, uint64_t fileSize, uint64_t volumeStart, uint32_t sectorsPerCluster,
                    IStorageDev& device, const RunReadSink& sink, uint64_t* delivered = nullptr);

}  // namespace zida
