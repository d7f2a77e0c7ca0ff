#include "catalogue/RecoveryWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"
#include "formats/Lznt1.h"
#include "core/ByteReader.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/Types.h"
#include "formats/NTFSFileRecord.h"
#include "formats/NTFSStructures.h"
#include "storage/BadSectorMap.h"
#include "storage/IStorageDev.h"

namespace zida {

// ---------------------------------------------------------------- sinks

CFileSink::~CFileSink() { Close(); }

bool CFileSink::Open(int directoryFd, const std::string& name, SinkOpenMode mode) {
  Close();
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  flags |= mode == kOpenCreateNew ? O_EXCL : O_TRUNC;
  fd_ = ::openat(directoryFd, name.c_str(), flags, 0666);
  error_ = fd_ < 0 ? errno : 0;
  position_ = 0;
  return fd_ >= 0;
}

bool CFileSink::Skip(uint64_t size) {
  if (fd_ < 0) return false;
  if (size > uint64_t(INT64_MAX) - position_) {
    error_ = EFBIG;
    return false;
  }
  position_ += size;
  if (::lseek(fd_, static_cast<off_t>(position_), SEEK_SET) < 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool CFileSink::Write(const uint8_t* data, size_t size) {
  if (fd_ < 0) return false;
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    position_ += static_cast<uint64_t>(n);
  }
  return true;
}

bool CFileSink::Finish() {
  if (fd_ < 0) return false;
  // A file that ends in a hole gets its length only from the truncate.
  if (::ftruncate(fd_, static_cast<off_t>(position_)) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool CFileSink::Close() {
  if (fd_ < 0) return true;
  const int result = ::close(fd_);
  fd_ = -1;
  if (result != 0 && errno != EINTR) {
    error_ = errno;
    return false;
  }
  return true;
}

bool CMemorySink::Write(const uint8_t* data, size_t size) {
  if (size > capacity_ - data_.size()) return false;
  data_.insert(data_.end(), data, data + size);
  return true;
}

// ---------------------------------------------------------------- names

namespace {

// Where the extension starts: the last dot that is not the first character;
// npos when there is none.
size_t ExtensionStart(const std::string& name) {
  const size_t dot = name.rfind('.');
  return (dot == std::string::npos || dot == 0) ? std::string::npos : dot;
}

// Extensions longer than this are treated as part of the stem when a name must be cut.
constexpr size_t kMaxKeptExtension = 32;

// Cuts `stem` so that stem + suffix fits in 255 bytes.
std::string FitName(std::string stem, const std::string& suffix) {
  if (stem.size() + suffix.size() > kMaxNameBytes) TruncateEscaped(stem, kMaxNameBytes - suffix.size());
  return stem + suffix;
}

}  // namespace

std::string SafeFileName(std::u16string_view name) {
  std::string out = EscapeName(name);
  if (out.size() > kMaxNameBytes) {
    const size_t ext = ExtensionStart(out);
    if (ext != std::string::npos && out.size() - ext <= kMaxKeptExtension) {
      out = FitName(out.substr(0, ext), out.substr(ext));
    } else {
      TruncateEscaped(out, kMaxNameBytes);
    }
  }
  return out;
}

std::string NumberedName(const std::string& safeName, int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "_%03d", number);
  const size_t ext = ExtensionStart(safeName);
  if (ext == std::string::npos) return FitName(safeName, digits);
  std::string extension = safeName.substr(ext);
  if (extension.size() + 4 > kMaxNameBytes) extension.clear();  // cannot happen after SafeFileName
  return FitName(safeName.substr(0, ext), digits + extension);
}

// ---------------------------------------------------------------- EFS stream

namespace {

void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutText(std::vector<uint8_t>& b, size_t at, const char* ascii) {
  for (size_t i = 0; ascii[i]; ++i) PutU16(b, at + 2 * i, static_cast<uint8_t>(ascii[i]));
}

constexpr size_t kEfsPiece = 65536;
constexpr size_t kMaxEfsMetadata = 65536;

}  // namespace

std::vector<uint8_t> EfsStreamHeader(size_t metadataLength) {
  std::vector<uint8_t> h(66, 0);
  PutU32(h, 0, 0x100);
  PutText(h, 4, "ROBS");
  PutU32(h, 20, 0x1E);
  PutText(h, 24, "NTFS");
  PutU32(h, 44, 2);
  PutU16(h, 48, 0x1910);
  PutU32(h, 50, static_cast<uint32_t>(metadataLength + 16));
  PutText(h, 54, "GURE");
  return h;
}

std::vector<uint8_t> EfsDataStreamHeader() {
  std::vector<uint8_t> h(42, 0);
  PutU32(h, 0, 42);
  PutText(h, 4, "NTFS");
  PutU32(h, 24, 14);
  PutText(h, 28, "::$DATA");
  return h;
}

std::vector<uint8_t> EfsBlockHeader(uint32_t pieceLength, uint16_t blockNumber, uint32_t meaningfulBytes) {
  std::vector<uint8_t> h(512, 0);
  PutU32(h, 0, pieceLength + 512);
  PutText(h, 4, "GURE");
  PutU16(h, 18, blockNumber);
  PutU32(h, 24, 0x1F0);
  PutU32(h, 28, meaningfulBytes);
  PutU32(h, 32, meaningfulBytes);
  PutU32(h, 36, 0x10100000);
  PutU32(h, 40, 0x0001010B);
  PutU32(h, 44, pieceLength);
  return h;
}

// ---------------------------------------------------------------- reading

namespace {

constexpr uint64_t kPieceBytes = SectorsToBytes(kRunReadPieceSectors);
constexpr uint32_t kUnitClusters = 16;
constexpr uint32_t kMaxCompressedClusterSectors = 8;
constexpr size_t kMaxResidentValue = 4096;
constexpr uint64_t kRecordReadSectors = 16;

// Answers of the internal steps, as RecoverResult.
int CallbackAnswer(int answer) { return answer == -1 ? kRecoverCancelled : kRecoverWritten; }

// What one file is read with: the device, the callback and the volume location.
struct CopyContext {
  IStorageDev& device;
  IFileRecoverCallback* callback;
  uint64_t volumeStart = 0;
  uint32_t sectorsPerCluster = 0;
  uint64_t deviceSectors = 0;
  // The sectors `device` gives as zeros; after a read, those of its range.
  const CBadSectorMap* badSectors = nullptr;

  mutable uint64_t added = 0;  // bytes of the current file reported so far
  mutable std::string failure{};  // why the current file was not saved, for the caller
  mutable IncompleteFile damage{};  // what of the current file the source could not give

  // `sectors` from `firstSector` were read as the file's bytes from `at` on,
  // `bytes` of them used: the unreadable ones among them are zeros there.
  void NoteUnreadable(uint64_t firstSector, uint64_t sectors, uint64_t at, uint64_t bytes) const {
    if (!badSectors) return;
    for (const SectorRange& r : badSectors->RangesIn(firstSector, sectors))
      damage.Add(at + SectorsToBytes(r.start - firstSector),
                 std::min(at + bytes, at + SectorsToBytes(r.start + r.length - firstSector)));
  }

  int Fail(std::string why) const {
    failure = std::move(why);
    return kRecoverFailed;
  }

  int Poll() const { return callback ? CallbackAnswer(callback->Poll()) : kRecoverWritten; }
  int AddBytes(uint64_t n) const {
    added += n;
    return callback ? CallbackAnswer(callback->AddBytes(n)) : kRecoverWritten;
  }

  // Device sector of a cluster; false when it lies at or beyond the end of the
  // device (or would overflow).
  bool ClusterSector(uint64_t cluster, uint64_t& sector) const {
    if (cluster > (deviceSectors - std::min(deviceSectors, volumeStart)) / sectorsPerCluster) return false;
    sector = volumeStart + cluster * sectorsPerCluster;
    return sector < deviceSectors;
  }
};

// Where the data of one file go: the sink, and the file behind it when there
// is one, so that zeros become holes.
struct Output {
  IOutputSink& sink;
  CFileSink* file = nullptr;

  bool Zeros(uint64_t size) {
    if (file) return file->Skip(size);
    static const uint8_t zeros[4096] = {};
    while (size > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, sizeof zeros));
      if (!sink.Write(zeros, n)) return false;
      size -= n;
    }
    return true;
  }
};

// Writes up to `size` bytes of the run (`cluster`, `clusters`), stored or
// sparse, with AddBytes after every piece. A run that reaches past the end of
// the device is written as far as the device goes; `ended` is then set.
int WriteRun(const CopyContext& ctx, uint64_t cluster, uint64_t clusters, uint64_t size, Output& out,
             uint64_t& written, bool& ended) {
  const uint64_t clusterBytes = SectorsToBytes(ctx.sectorsPerCluster);
  const uint64_t runBytes = clusters > size / clusterBytes ? size : clusters * clusterBytes;
  const uint64_t want = std::min(size, runBytes);
  if (cluster == kSparseRunStart) {
    for (uint64_t done = 0; done < want;) {
      // Holes cost nothing to write; pieces only keep progress and cancel alive.
      const uint64_t n = std::min<uint64_t>(want - done, 1ull << 30);
      if (!out.Zeros(n)) return kRecoverFailed;
      done += n;
      written += n;
      if (const int r = ctx.AddBytes(n)) return r;
    }
    return kRecoverWritten;
  }
  uint64_t first;
  if (!ctx.ClusterSector(cluster, first)) {
    ended = true;
    return kRecoverWritten;
  }
  uint64_t bytes = want;
  const uint64_t available = SectorsToBytes(ctx.deviceSectors - first);
  if (bytes > available) {
    bytes = available;
    ended = true;
  }
  CFATDataRunList one;  // any list: this is one run of the file
  one.PushRun({cluster, (bytes + clusterBytes - 1) / clusterBytes});
  const uint64_t at = ctx.added;
  const int result = ReadThroughRuns(one, bytes, ctx.volumeStart, ctx.sectorsPerCluster, ctx.device,
                                     [&](const uint8_t* data, size_t n) {
                                       if (!out.sink.Write(data, n)) return int{kRecoverFailed};
                                       written += n;
                                       return ctx.AddBytes(n);
                                     });
  ctx.NoteUnreadable(first, BytesToSectorsRoundUp(bytes), at, bytes);
  return result;
}

// An uncompressed, non-resident file. Past the list's valid bytes (NTFS's
// initialized size, exFAT's valid data length) the file is zeros, whatever
// its clusters hold.
int WritePlainData(const CopyContext& ctx, const IDataRunList& runs, uint64_t size, Output& out) {
  const uint64_t valid = std::min(size, runs.GetValidBytes());
  uint64_t written = 0;
  for (size_t i = 0; i < runs.RunCount() && written < valid; ++i) {
    if (const int r = ctx.Poll()) return r;
    const DataRun& run = runs.RunAt(i);
    bool ended = false;
    if (const int r = WriteRun(ctx, run.start, run.length, valid - written, out, written, ended)) return r;
    if (ended) {
      LogWarning("recover: the runs of a file reach past the end of the source; written up to there");
      return kRecoverWritten;
    }
  }
  if (written == valid && written < size) {
    if (!out.Zeros(size - written)) return kRecoverFailed;
    if (const int r = ctx.AddBytes(size - written)) return r;
  }
  return kRecoverWritten;
}

// One piece of a compression unit.
struct UnitPiece {
  uint64_t start;  // kSparseRunStart for none
  uint64_t count;
};
enum UnitKind { kUnitStored = 0, kUnitCompressed = 1, kUnitZeros = 2 };

// Writes one compression unit of `kind` made of `pieces`; `remaining` is what
// the file still needs.
int WriteUnit(const CopyContext& ctx, const std::vector<UnitPiece>& pieces, int kind, uint64_t& remaining,
              Output& out, bool& ended) {
  const uint64_t clusterBytes = SectorsToBytes(ctx.sectorsPerCluster);
  if (kind != kUnitCompressed) {
    for (const UnitPiece& p : pieces) {
      if (remaining == 0 || ended) break;
      uint64_t written = 0;
      const int r = WriteRun(ctx, kind == kUnitZeros ? kSparseRunStart : p.start, p.count, remaining, out,
                             written, ended);
      remaining -= written;
      if (r) return r;
    }
    return kRecoverWritten;
  }
  // The compressed clusters of the unit, read whole: at most 16 x 8 sectors.
  std::vector<uint8_t> unit;
  unit.reserve(kUnitClusters * clusterBytes);
  bool damaged = false;  // a sector of the unit could not be read: all its output is suspect
  for (const UnitPiece& p : pieces) {
    if (p.start == kSparseRunStart) continue;  // the unit's sparse tail
    uint64_t sector;
    if (!ctx.ClusterSector(p.start, sector)) {
      ended = true;
      break;
    }
    const uint64_t sectors = std::min(p.count * ctx.sectorsPerCluster, ctx.deviceSectors - sector);
    if (sectors < p.count * ctx.sectorsPerCluster) ended = true;
    const size_t at = unit.size();
    unit.resize(at + SectorsToBytes(sectors), 0);
    // A failed read leaves zeros.
    if (!ctx.device.ReadSectors(unit.data() + at, sector, sectors) && ctx.badSectors)
      damaged = damaged || ctx.badSectors->Intersects(sector, sectors);
    if (ended) break;
  }
  if (unit.empty()) return kRecoverWritten;
  const uint64_t unitAt = ctx.added;
  uint64_t written = 0;
  int result;
  if (ByteReader(unit).U16(0) == 0) {
    // Stored as it is although the unit is marked compressed.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, unit.size()));
    result = out.sink.Write(unit.data(), n) ? int{kRecoverWritten} : int{kRecoverFailed};
    written = n;
  } else {
    result = Lznt1DecompressUnit(unit, [&](const uint8_t* data, size_t n) {
      const size_t give = static_cast<size_t>(std::min<uint64_t>(remaining - written, n));
      if (give && !out.sink.Write(data, give)) return int{kRecoverFailed};
      written += give;
      return remaining - written == 0 ? -1 : 0;  // -1: the file is complete
    });
    if (result == -1) result = kRecoverWritten;
  }
  remaining -= written;
  if (damaged) ctx.damage.Add(unitAt, unitAt + written);
  if (result) return result;
  return ctx.AddBytes(written);
}

// An NTFS-compressed file, by compression units of 16 clusters.
int WriteCompressedData(const CopyContext& ctx, const IDataRunList& runs, uint64_t size, Output& out) {
  uint64_t remaining = size;
  bool ended = false;
  std::vector<UnitPiece> pending;
  uint64_t needed = kUnitClusters;
  for (size_t i = 0; i < runs.RunCount() && remaining > 0 && !ended; ++i) {
    if (const int r = ctx.Poll()) return r;
    const DataRun& run = runs.RunAt(i);
    const bool sparse = run.IsSparse();
    uint64_t used = 0;
    while (run.length - used >= needed && remaining > 0 && !ended) {
      const uint64_t start = sparse ? kSparseRunStart : run.start + used;
      if (sparse && needed == kUnitClusters) {
        // Whole units of zeros, taken together: a huge sparse run is one hole.
        const uint64_t units = (run.length - used) / kUnitClusters;
        const std::vector<UnitPiece> zeros{{kSparseRunStart, units * kUnitClusters}};
        if (const int r = WriteUnit(ctx, zeros, kUnitZeros, remaining, out, ended)) return r;
        used += units * kUnitClusters;
        continue;
      }
      const int kind = !sparse ? kUnitStored : kUnitCompressed;
      pending.push_back({start, needed});
      if (const int r = WriteUnit(ctx, pending, kind, remaining, out, ended)) return r;
      pending.clear();
      used += needed;
      needed = kUnitClusters;
    }
    if (run.length > used && remaining > 0) {
      pending.push_back({sparse ? kSparseRunStart : run.start + used, run.length - used});
      needed -= run.length - used;
    }
  }
  // Pieces that never completed a unit are stored data.
  if (!pending.empty() && remaining > 0 && !ended) {
    if (const int r = WriteUnit(ctx, pending, kUnitStored, remaining, out, ended)) return r;
  }
  if (ended) LogWarning("recover: the runs of a compressed file reach past the end of the source; written up to there");
  return kRecoverWritten;
}

// Loads the file record at `sector`; its size comes from its own header.
bool LoadRecord(IStorageDev& device, uint64_t sector, FileRecord& record) {
  const uint64_t deviceSectors = device.GetSectorCount();
  if (sector >= deviceSectors) return false;
  const uint64_t sectors = std::min(kRecordReadSectors, deviceSectors - sector);
  std::vector<uint8_t> head(SectorsToBytes(sectors));
  if (!device.ReadSectors(head.data(), sector, sectors)) return false;
  const FileRecordHeader header = DecodeFileRecordHeader(head);
  const uint32_t size = header.allocatedSize;
  if (size == 0 || size % kSectorSize != 0 || size > head.size()) return false;
  return record.Load(device, sector, size);
}

// The resident unnamed $DATA of the record: the one whose value sits at
// `offset` when there is one, else the first.
std::optional<NtfsAttribute> ResidentData(const FileRecord& record, uint32_t offset) {
  std::optional<NtfsAttribute> first;
  for (int n = 0; n < 64; ++n) {
    auto a = record.FindAttribute(kAttrData, n);
    if (!a) break;
    if (!a->header.IsResident() || a->header.IsNamed()) continue;
    if (a->offset + a->header.valueOffset == offset) return a;
    if (!first) first = a;
  }
  return first;
}

// A resident file: the value of $DATA in its file record.
int WriteResidentData(const CopyContext& ctx, const IDataRunList& runs, Output& out) {
  FileRecord record;
  if (!LoadRecord(ctx.device, runs.RunAt(0).start, record)) return kRecoverFailed;
  const auto data = ResidentData(record, runs.GetResidentOffset());
  if (!data) return kRecoverFailed;
  const ConstBytes value = data->ResidentValue();
  if (value.size() > kMaxResidentValue) return kRecoverFailed;
  if (!value.empty() && !out.sink.Write(value.data(), value.size())) return kRecoverFailed;
  return ctx.AddBytes(value.size());
}

// The value of the first $LOGGED_UTILITY_STREAM of a file record (the
// encryption metadata), searched in the base record and its extensions; at
// most 64 KiB.
std::optional<std::vector<uint8_t>> ReadEfsMetadata(const CopyContext& ctx, uint64_t sector,
                                                    const std::vector<uint64_t>& extensions) {
  FileRecord record;
  if (!LoadRecord(ctx.device, sector, record)) return std::nullopt;
  for (uint64_t e : extensions) {
    FileRecord extension;
    if (LoadRecord(ctx.device, e, extension)) record.AddExtension(std::move(extension));
  }
  const auto a = record.FindAttribute(kAttrLoggedUtilityStream, 0);
  if (!a) return std::nullopt;
  if (a->header.IsResident()) {
    const ConstBytes v = a->ResidentValue();
    if (v.empty() || v.size() > kMaxEfsMetadata) return std::nullopt;
    return std::vector<uint8_t>(v.begin(), v.end());
  }
  if (a->header.dataSize == 0 || a->header.dataSize > kMaxEfsMetadata) return std::nullopt;
  CNoneResidentNTFSDataRunList runs;
  const ConstBytes pairs = a->MappingPairs();
  runs.DecodeMappingPairs(pairs.data(), pairs.size());
  CMemorySink memory(static_cast<size_t>(a->header.dataSize));
  Output out{memory};
  const CopyContext quiet{ctx.device, nullptr, ctx.volumeStart, ctx.sectorsPerCluster, ctx.deviceSectors};
  if (WritePlainData(quiet, runs, a->header.dataSize, out) != kRecoverWritten) return std::nullopt;
  if (memory.Filled() != a->header.dataSize) return std::nullopt;
  return std::move(memory.Data());
}

// The data of one file into `out`: step 6 of writing a file, shared with the preview.
int WriteFileData(const CopyContext& ctx, const IFileProperties& props, uint64_t size, Output& out) {
  const IDataRunList* runs = props.GetDataRunList();
  if (!runs || runs->RunCount() == 0) return size == 0 ? kRecoverWritten : kRecoverFailed;
  if (runs->IsResident()) return WriteResidentData(ctx, *runs, out);
  if (props.GetAttributes() & kAttrCompressed) return WriteCompressedData(ctx, *runs, size, out);
  return WritePlainData(ctx, *runs, size, out);
}

// Raw encrypted data wrapped as the import stream: each piece of 64 KiB after
// a block header. Pieces are gathered here because runs end at any cluster.
class EfsBlockSink : public IOutputSink {
 public:
  EfsBlockSink(IOutputSink& target, uint64_t fileSize) : target_(target), fileSize_(fileSize) {}
  bool Write(const uint8_t* data, size_t size) override {
    while (size > 0) {
      const size_t n = std::min(size, kEfsPiece - piece_.size());
      piece_.insert(piece_.end(), data, data + n);
      data += n;
      size -= n;
      if (piece_.size() == kEfsPiece && !Flush()) return false;
    }
    return true;
  }
  bool Flush() {
    if (piece_.empty()) return true;
    const uint64_t left = fileSize_ > offset_ ? fileSize_ - offset_ : 0;
    const uint32_t meaningful = static_cast<uint32_t>(std::min<uint64_t>(piece_.size(), left));
    const auto header = EfsBlockHeader(static_cast<uint32_t>(piece_.size()), block_++, meaningful);
    const bool ok = target_.Write(header.data(), header.size()) && target_.Write(piece_.data(), piece_.size());
    offset_ += piece_.size();
    piece_.clear();
    return ok;
  }

 private:
  IOutputSink& target_;
  uint64_t fileSize_;
  uint64_t offset_ = 0;
  uint16_t block_ = 0;
  std::vector<uint8_t> piece_;
};

constexpr int64_t kFiletimeUnixEpoch = 116444736000000000LL;  // 1970-01-01 in 100 ns ticks since 1601

timespec FiletimeToTimespec(uint64_t filetime) {
  timespec ts{};
  // Clamped so the subtraction cannot overflow; such times are nonsense anyway.
  const int64_t ticks = static_cast<int64_t>(std::min<uint64_t>(filetime, uint64_t(INT64_MAX) / 2));
  const int64_t since = ticks - kFiletimeUnixEpoch;
  ts.tv_sec = since / 10000000;
  int64_t rest = since % 10000000;
  if (rest < 0) {
    rest += 10000000;
    ts.tv_sec -= 1;
  }
  ts.tv_nsec = rest * 100;
  return ts;
}

// Attributes and times of the entry on the written file. Read-only clears the
// write bits; hidden and system mean nothing here; the creation time has no
// place to go.
void ApplyAttributesAndTimes(int fd, const IFileProperties& props) {
  if (props.GetAttributes() & kAttrReadOnly) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) ::fchmod(fd, st.st_mode & ~mode_t{0222} & 07777);
  }
  const uint32_t mask = props.GetValidMask();
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  uint64_t t = 0;
  if (mask & kValidAccessTime) {
    props.GetAccessTime(t);
    if (t) times[0] = FiletimeToTimespec(t);
  }
  if (mask & kValidModificationTime) {
    props.GetModificationTime(t);
    if (t) times[1] = FiletimeToTimespec(t);
  }
  if (::futimens(fd, times) != 0) LogError("Set file time futimens fail: %d", errno);
}

// A folder of the destination: its descriptor and its path.
struct Place {
  int fd = -1;
  std::string path;  // with a trailing "/"
};

// Creates the target for `name` in `place` as a new file, numbering it when
// the name is taken. 0, or ENAMETOOLONG when the place cannot hold it, EEXIST
// when all thousand numbered names are taken, or the system's error.
int CreateTarget(const Place& place, const std::string& name, CFileSink& file, std::string& created) {
  for (int n = -1; n < 1000; ++n) {
    const std::string candidate = n < 0 ? name : NumberedName(name, n);
    if (place.path.size() + candidate.size() > kMaxPathBytes) return ENAMETOOLONG;
    if (file.Open(place.fd, candidate, kOpenCreateNew)) {
      created = candidate;
      return 0;
    }
    if (file.LastError() != EEXIST) return file.LastError();
  }
  return EEXIST;
}

// Makes the folder `name` in `place` ("_%03d" when it exists) and opens it.
bool MakeFolder(const Place& place, const std::string& name, Place& made) {
  for (int n = -1; n < 1000000; ++n) {
    const std::string candidate = n < 0 ? name : FitName(name, [n] {
      char digits[16];
      std::snprintf(digits, sizeof digits, "_%03d", n);
      return std::string(digits);
    }());
    if (place.path.size() + candidate.size() + 1 > kMaxPathBytes) return false;
    if (::mkdirat(place.fd, candidate.c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    made.fd = ::openat(place.fd, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made.fd < 0) return false;
    made.path = place.path + candidate + "/";
    return true;
  }
  return false;
}

struct Walk {
  CopyContext ctx;
  Place root;
  RecoverySummary* summary;
  std::string destination;  // as given, to see that it still leads to `root`
  FolderIdentity rootIdentity;

  // The destination can be removed, or its file system unmounted, while the
  // run goes on: the descriptors still work, but what is written through them
  // is gone once they close. Files are only counted saved while the
  // destination's path still leads to the folder the run opened.
  bool DestinationInPlace() const { return IdentityOf(destination) == rootIdentity; }
};

// Takes back the progress of a file that was not saved, so that the bytes
// saved count only files that arrived.
void WithdrawBytes(const CopyContext& ctx) {
  if (ctx.callback) {
    for (uint64_t left = ctx.added; left > 0;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX));
      ctx.callback->SubtractBytes(n);
      left -= n;
    }
  }
  ctx.added = 0;
}

// Where an opened file sits: its folder's descriptor and its name there.
// `landed`, when given, tells after the close whether the file really is
// where it was meant to be (its folder may have gone meanwhile).
struct OpenedTarget {
  int folderFd;
  std::string name;
  std::function<bool()> landed;
};

// Writes one file's data, attributes and times to the opened `file`, and
// closes it. A file that failed or was cancelled part way is removed: what
// is left in the destination is only ever a whole file.
int WriteOpenedFile(const CopyContext& ctx, const IFileProperties& props, CFileSink& file,
                    const std::vector<uint8_t>* efsMetadata, const OpenedTarget& target) {
  const uint64_t size = props.GetSize();
  uint64_t rounded = size;
  int result;
  if (efsMetadata) {
    // The raw data on the volume fill whole sectors.
    rounded = (size + kSectorSize - 1) / kSectorSize * kSectorSize;
    const auto header = EfsStreamHeader(efsMetadata->size());
    const auto dataHeader = EfsDataStreamHeader();
    if (!file.Write(header.data(), header.size()) || !file.Write(efsMetadata->data(), efsMetadata->size()) ||
        !file.Write(dataHeader.data(), dataHeader.size())) {
      result = kRecoverFailed;
    } else {
      EfsBlockSink blocks(file, size);
      Output out{blocks};
      result = WriteFileData(ctx, props, rounded, out);
      if (result == kRecoverWritten && !blocks.Flush()) result = kRecoverFailed;
    }
  } else {
    Output out{file, &file};
    result = WriteFileData(ctx, props, size, out);
    if (result == kRecoverWritten && !file.Finish()) result = kRecoverFailed;
  }
  if (result == kRecoverWritten) ApplyAttributesAndTimes(file.Fd(), props);
  if (!file.Close() && result == kRecoverWritten) result = kRecoverFailed;
  if (result == kRecoverFailed && file.LastError()) {
    LogError("recover: write failed, Error code:%d", file.LastError());
    ctx.Fail(std::string("cannot write: ") + std::strerror(file.LastError()));
  }
  if (result == kRecoverFailed && ctx.failure.empty()) ctx.Fail("its data cannot be read from the source");
  if (result == kRecoverWritten && target.landed && !target.landed())
    result = ctx.Fail("the destination went away while it was written");
  if (result != kRecoverWritten) {
    // Also frees the space a full destination needs for the next files.
    if (::unlinkat(target.folderFd, target.name.c_str(), 0) != 0 && errno != ENOENT)
      LogError("recover: cannot remove the unfinished %s, Error code:%d", target.name.c_str(), errno);
    WithdrawBytes(ctx);
    return result;
  }
  ctx.added -= std::min(ctx.added, rounded - size);
  if (ctx.callback) {
    if (rounded > size && ctx.callback->SubtractBytes(static_cast<uint32_t>(rounded - size)) == -1)
      return kRecoverCancelled;
    if (ctx.callback->FileDone(1) == -1) return kRecoverCancelled;
  }
  return kRecoverWritten;
}

// Steps 1-3 of writing a file: the volume location, the properties, the
// callback's BeginFile, the compressed-file limit and the encryption metadata.
int PrepareFile(CopyContext& ctx, CFileNode& node, std::optional<std::vector<uint8_t>>& efsMetadata) {
  IFileProperties* props = node.GetProperties();
  uint64_t start = 0;
  uint32_t spc = 0;
  if (!node.GetVolumeLocation(start, spc) || spc == 0) return ctx.Fail("it has no place on a volume");
  if (!props || props->IsFolder()) return ctx.Fail("it is not a file");
  ctx.volumeStart = start;
  ctx.sectorsPerCluster = spc;
  ctx.deviceSectors = ctx.device.GetSectorCount();
  if (ctx.callback && ctx.callback->BeginFile(std::u16string_view(props->GetName())) == -1) return kRecoverCancelled;
  if ((props->GetAttributes() & kAttrCompressed) && spc > kMaxCompressedClusterSectors)
    return ctx.Fail("compressed with clusters larger than 64 KiB");
  if (props->GetAttributes() & kAttrEncrypted) {
    uint64_t recordSector = 0;
    if (props->GetFileRecordSector(recordSector) && recordSector)
      efsMetadata = ReadEfsMetadata(ctx, recordSector, props->GetExtensionRecordSectors());
    if (!efsMetadata) LogWarning("recover: no encryption metadata; the file is saved as its raw encrypted data");
  }
  return kRecoverWritten;
}

// A file saved with zeros where the source could not be read: logged with
// its byte ranges, and listed in the summary.
void NoteIncomplete(const CopyContext& ctx, std::string path, RecoverySummary* summary) {
  if (ctx.damage.rangeCount == 0) return;
  ctx.damage.path = std::move(path);
  LogWarning("recover: incomplete: %s", DescribeIncompleteFile(ctx.damage).c_str());
  if (!summary) return;
  ++summary->filesIncomplete;
  if (summary->incomplete.size() < RecoverySummary::kMaxIncompleteKept) summary->incomplete.push_back(ctx.damage);
}

// Writes one checked file of the walk with `ctx`, a fresh copy of the walk's
// context, whose `failure` says why when the file is not saved.
int WriteTreeFile(Walk& walk, CopyContext& ctx, CFileNode& node, const Place* current) {
  std::optional<std::vector<uint8_t>> efs;
  if (const int r = PrepareFile(ctx, node, efs)) return r;
  const IFileProperties& props = *node.GetProperties();
  std::string name = SafeFileName(props.GetName());
  // An encrypted file is kept as its import stream.
  if (efs) name = SafeFileName(std::u16string(props.GetName()) + u".EFS");
  if (!walk.DestinationInPlace()) {
    LogError("recover: the destination %s is gone; %s is not saved", walk.destination.c_str(), name.c_str());
    return ctx.Fail("the destination is gone");
  }
  CFileSink file;
  std::string created;
  const Place* place = current;
  int error = current ? CreateTarget(*current, name, file, created) : ENOENT;
  if (error == ENAMETOOLONG || error == ENOENT) {
    place = &walk.root;
    error = CreateTarget(walk.root, name, file, created);
  }
  if (error) {
    if (error == EEXIST) {
      // Never overwrite: the file is left out and counted as failed.
      LogError("recover: all numbered names of %s are taken", name.c_str());
      return ctx.Fail("every numbered name is taken");
    }
    LogError("Error code:%d", error);
    return ctx.Fail(std::string("cannot create: ") + std::strerror(error));
  }
  const OpenedTarget target{place->fd, created, [&walk, &created] {
                              if (walk.DestinationInPlace()) return true;
                              LogError("recover: the destination %s went away while %s was written",
                                       walk.destination.c_str(), created.c_str());
                              return false;
                            }};
  const int result = WriteOpenedFile(ctx, props, file, efs ? &*efs : nullptr, target);
  if (result == kRecoverWritten && walk.summary) walk.summary->bytesWritten += ctx.added;
  if (result == kRecoverWritten) NoteIncomplete(ctx, place->path + created, walk.summary);
  return result;
}

// Walks the checked entries below `top` depth-first, in child order. A folder
// that could not be made has no place: its files go to the root. Iterative,
// because broken file systems give trees as deep as they are wide; each level
// holds its folder open, and past the descriptor limit folders simply cannot
// be made.
int WalkFolder(Walk& walk, CFileNode& top, Place topPlace, bool topMade) {
  struct Frame {
    CFileNode* next;
    Place place;
    bool made;
  };
  std::vector<Frame> stack;
  stack.push_back({top.GetFirstChild(), topPlace, topMade});
  auto closeAll = [&] {
    for (Frame& f : stack)
      if (f.made) ::close(f.place.fd);
    stack.clear();
  };
  while (!stack.empty()) {
    CFileNode* child = stack.back().next;
    if (!child) {
      if (stack.back().made) ::close(stack.back().place.fd);
      stack.pop_back();
      continue;
    }
    stack.back().next = child->GetNextSibling();
    IFileProperties* props = child->GetProperties();
    if (!props || props->GetCheckState() == kUnchecked) continue;
    const Place* current = stack.back().made ? &stack.back().place : nullptr;
    if (props->IsFolder()) {
      Place made;
      const bool ok = current && MakeFolder(*current, SafeFileName(props->GetName()), made);
      if (current && !ok)
        LogError("recover: cannot make the folder %s, Error code:%d", ToUtf8(props->GetName()).c_str(), errno);
      stack.push_back({child->GetFirstChild(), made, ok});
      continue;
    }
    CopyContext ctx = walk.ctx;
    const int r = WriteTreeFile(walk, ctx, *child, current);
    if (r == kRecoverCancelled) {
      closeAll();
      return r;
    }
    if (r == kRecoverFailed) {
      // The name it was to have: the failures are shown on terminals.
      const std::string name = SafeFileName(props->GetName());
      LogError("recover file fail, :%s", name.c_str());
      if (walk.summary) {
        ++walk.summary->filesFailed;
        if (walk.summary->failures.size() < RecoverySummary::kMaxFailuresKept)
          walk.summary->failures.push_back({(current ? current->path : walk.root.path) + name, ctx.failure});
      }
    } else if (walk.summary) {
      ++walk.summary->filesWritten;
    }
  }
  return kRecoverWritten;
}

// Serialises recoveries of the same node within the process.
class NodeLocks {
 public:
  void Lock(const CFileNode* node) {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [&] { return busy_.count(node) == 0; });
    busy_.insert(node);
  }
  void Unlock(const CFileNode* node) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_.erase(node);
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<const CFileNode*> busy_;
};

NodeLocks& GetNodeLocks() {
  static NodeLocks locks;
  return locks;
}

}  // namespace

// ---------------------------------------------------------------- entry points

namespace {

// The source as the writer reads it: never asking again for a sector known
// bad, from the caller's map or, without one, from a map of this call's own.
struct OwnBadSectorMap {
  CBadSectorMap own;
};
// The own map is a base before the device so that it exists when the device binds to it.
class MappedSource : private OwnBadSectorMap, public CBadSectorAwareDev {
 public:
  MappedSource(IStorageDev& device, CBadSectorMap* map) : CBadSectorAwareDev(device, map ? *map : own) {}
};

}  // namespace

void IncompleteFile::Add(uint64_t start, uint64_t end) {
  if (end <= start) return;
  if (rangeCount > 0 && start <= lastEnd) {
    if (end <= lastEnd) return;
    unreadableBytes += end - lastEnd;
    if (unreadable.size() == rangeCount) unreadable.back().end = end;
    lastEnd = end;
    return;
  }
  ++rangeCount;
  unreadableBytes += end - start;
  lastEnd = end;
  if (unreadable.size() < kMaxRangesKept) unreadable.push_back({start, end});
}

std::string DescribeIncompleteFile(const IncompleteFile& file) {
  std::string text = file.path + ": bytes ";
  for (size_t i = 0; i < file.unreadable.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(file.unreadable[i].start) + "-" + std::to_string(file.unreadable[i].end - 1);
  }
  if (file.rangeCount > file.unreadable.size())
    text += " and " + std::to_string(file.rangeCount - file.unreadable.size()) + " more ranges";
  return text + " could not be read from the source (saved as zeros)";
}

std::optional<FolderIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FolderIdentity{st.st_dev, st.st_ino};
}

int RecoverVolume(IStorageDev& device, const std::string& destination, CFileNode& volumeNode,
                  IFileRecoverCallback* callback, std::string* outPath, RecoverySummary* summary,
                  CBadSectorMap* badSectors) {
  if (outPath) outPath->clear();
  MappedSource source(device, badSectors);
  Walk walk{CopyContext{source, callback}, {}, summary, {}};
  walk.ctx.badSectors = &source.Map();
  walk.root.path = destination;
  if (walk.root.path.empty() || walk.root.path.back() != '/') walk.root.path += '/';
  IFileProperties* props = volumeNode.GetProperties();
  if (!props || props->GetCheckState() == kUnchecked) return kRecoverWritten;
  walk.root.fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat rootStat {};
  if (walk.root.fd < 0 || ::fstat(walk.root.fd, &rootStat) != 0) {
    // Nothing is written; the files chosen count as not saved (a destination
    // that went away during an earlier volume must not look like success).
    LogError("recover: cannot open the destination %s, Error code:%d", destination.c_str(), errno);
    if (walk.root.fd >= 0) ::close(walk.root.fd);
    if (summary) summary->filesFailed += WalkStatistics(&volumeNode).checkedFiles;
    return kRecoverWritten;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } rootCloser{walk.root.fd};
  walk.destination = destination;
  walk.rootIdentity = {rootStat.st_dev, rootStat.st_ino};
  Place folder;
  const bool made = MakeFolder(walk.root, SafeFileName(props->GetName()), folder);
  if (!made) LogError("recover: cannot make the volume folder, Error code:%d", errno);
  if (made && outPath) *outPath = folder.path;
  // The walk closes the folder.
  return WalkFolder(walk, volumeNode, folder, made);
}

int RecoverFile(IStorageDev& device, CFileNode& node, const std::string& targetPath, IFileRecoverCallback* callback,
                CBadSectorMap* badSectors, RecoverySummary* summary) {
  NodeLocks& locks = GetNodeLocks();
  locks.Lock(&node);
  struct Unlock {
    NodeLocks& locks;
    CFileNode* node;
    ~Unlock() { locks.Unlock(node); }
  } unlock{locks, &node};

  std::optional<std::vector<uint8_t>> efs;
  MappedSource source(device, badSectors);
  CopyContext ctx{source, callback};
  ctx.badSectors = &source.Map();
  int result = PrepareFile(ctx, node, efs);
  const std::string target = efs ? targetPath + ".EFS" : targetPath;
  if (result == kRecoverWritten) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    CFileSink file;
    if (dirFd >= 0 && !base.empty() && !file.Open(dirFd, base, kOpenCreateAlways)) {
      // Whatever is in the way (a link, a read-only file) goes, once.
      ::unlinkat(dirFd, base.c_str(), 0);
      file.Open(dirFd, base, kOpenCreateNew);
    }
    result = file.IsOpen() ? WriteOpenedFile(ctx, *node.GetProperties(), file, efs ? &*efs : nullptr,
                                             OpenedTarget{dirFd, base, nullptr})
                           : int{kRecoverFailed};
    if (dirFd >= 0) ::close(dirFd);
  }
  if (result == kRecoverFailed) LogError("recover file fail, :%s", targetPath.c_str());
  if (result == kRecoverWritten) NoteIncomplete(ctx, target, summary);
  if (summary && result == kRecoverWritten) {
    ++summary->filesWritten;
    summary->bytesWritten += ctx.added;
  } else if (summary && result == kRecoverFailed) {
    ++summary->filesFailed;
    summary->failures.push_back({targetPath, ctx.failure});
  }
  return result;
}

std::optional<std::vector<uint8_t>> ReadFileToMemory(IStorageDev& device, CFileNode& node, CBadSectorMap* badSectors) {
  IFileProperties* props = node.GetProperties();
  uint64_t start = 0;
  uint32_t spc = 0;
  if (!node.GetVolumeLocation(start, spc) || spc == 0 || !props || props->IsFolder()) return std::nullopt;
  const uint64_t size = props->GetSize();
  if (size > kMaxFileInMemory) return std::nullopt;
  if ((props->GetAttributes() & kAttrCompressed) && spc > kMaxCompressedClusterSectors) return std::nullopt;
  MappedSource source(device, badSectors);
  const CopyContext ctx{source, nullptr, start, spc, device.GetSectorCount(), &source.Map()};
  // A resident value can be longer than a damaged size says; the sink holds it.
  CMemorySink memory(static_cast<size_t>(std::max<uint64_t>(size, kMaxResidentValue)));
  Output out{memory};
  if (WriteFileData(ctx, *props, size, out) != kRecoverWritten) return std::nullopt;
  return std::move(memory.Data());
}

}  // namespace zida
