#pragma once

// Writing checked entries of a result tree to a destination folder.
//
// Everything here runs synchronously on the calling thread; a front end that
// must stay responsive calls it from its own worker thread and cancels through
// the callback. Names come from the medium and are hostile: every name is made
// safe before it reaches the file system, and nothing is ever created outside
// the destination (folders and files are made relative to directory
// descriptors, never following a symbolic link already there).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zida {

class CBadSectorMap;
class CFileNode;
class IStorageDev;

// Progress of a recovery run. Every operation answers 0 to go on or -1 when the
// user cancelled. Called on the thread that runs the recovery.
class IFileRecoverCallback {
 public:
  virtual ~IFileRecoverCallback() = default;
  virtual int BeginRecovery(uint32_t fileCount, uint64_t totalBytes) = 0;
  virtual int FileDone(uint32_t count) = 0;
  virtual int AddBytes(uint64_t bytes) = 0;
  // Bytes written so far shrink (the padding of encrypted files).
  virtual int SubtractBytes(uint32_t bytes) = 0;
  virtual int BeginFile(std::u16string_view name) = 0;
  // Keeps a window alive; reports a cancel.
  virtual int Poll() = 0;
};

// Results of writing one file.
enum RecoverResult : int { kRecoverWritten = 0, kRecoverFailed = 1, kRecoverCancelled = 2 };

// ---------------------------------------------------------------- output sinks

// Where the bytes of a file go. Write succeeds only when every byte was taken.
class IOutputSink {
 public:
  virtual ~IOutputSink() = default;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

// How a file sink opens its file, always for reading and writing.
enum SinkOpenMode : int {
  kOpenCreateAlways = 3,  // create, or empty the file there
  kOpenCreateNew = 5,     // create; fails with EEXIST when the name is taken
};

// A file opened relative to a directory descriptor, never through a symbolic
// link in its last component.
class CFileSink : public IOutputSink {
 public:
  CFileSink() = default;
  ~CFileSink() override;
  CFileSink(const CFileSink&) = delete;
  CFileSink& operator=(const CFileSink&) = delete;

  // False with LastError() set when the file cannot be opened.
  bool Open(int directoryFd, const std::string& name, SinkOpenMode mode);
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Leaves a hole of `size` zero bytes instead of writing them.
  bool Skip(uint64_t size);
  bool Write(const uint8_t* data, size_t size) override;
  // Sets the length to the position reached (holes at the end count). Returns
  // false with errno set when the file system refuses.
  bool Finish();
  // Closes; false when the close reported an error (a late write failure).
  bool Close();
  int LastError() const { return error_; }

 private:
  int fd_ = -1;
  uint64_t position_ = 0;
  int error_ = 0;
};

// A buffer of fixed capacity; a write that would not fit fails. The buffer
// grows as data arrive, so a claimed size is never allocated up front.
class CMemorySink : public IOutputSink {
 public:
  explicit CMemorySink(size_t capacity) : capacity_(capacity) {}
  bool Write(const uint8_t* data, size_t size) override;
  size_t Filled() const { return data_.size(); }
  std::vector<uint8_t>& Data() { return data_; }

 private:
  size_t capacity_;
  std::vector<uint8_t> data_;
};

// ---------------------------------------------------------------- names

// Longest name of one path component on the destination, in UTF-8 bytes.
inline constexpr size_t kMaxNameBytes = 255;
// Longest path handed to the system; deeper targets go to the destination root.
inline constexpr size_t kMaxPathBytes = 4095;

// The name an entry is written under: EscapeName's (control and bidi
// characters, '/' and lone surrogates as "%1B"-style escapes, "", "." and ".."
// as "%", "%2E" and "%2E%2E"), cut to 255 bytes keeping the extension (when it
// is short), whole characters and whole escapes. Names whose escaped form
// fits are never given one another's result; those cut short may be, and the
// writer numbers them apart.
std::string SafeFileName(std::u16string_view name);
// "%s_%03d%s": stem, number, extension with its dot (none when the name has no
// dot after its first character); the stem is cut so the result stays within
// 255 bytes.
std::string NumberedName(const std::string& safeName, int number);

// ---------------------------------------------------------------- recovery

// A file that was not saved, and why, in words for the user.
struct RecoveryFailure {
  std::string path;    // where it was to go, UTF-8
  std::string reason;  // "cannot write: No space left on device"
};

// Bytes [start, end) of a file.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// A file that was saved although the source could not give all of it: the
// bytes it could not read are zeros in the saved file.
struct IncompleteFile {
  static constexpr size_t kMaxRangesKept = 64;
  std::string path;                  // where it was saved, UTF-8
  std::vector<ByteRange> unreadable;  // the first kMaxRangesKept ranges, in file order
  uint64_t rangeCount = 0;           // all of them
  uint64_t unreadableBytes = 0;
  uint64_t lastEnd = 0;              // where the last range added ends

  // Adds [start, end), which starts at or after the ranges added before.
  void Add(uint64_t start, uint64_t end);
};

// "PATH: bytes 4096-4607, 9216-10239 could not be read from the source
// (saved as zeros)", the ends included.
std::string DescribeIncompleteFile(const IncompleteFile& file);

// What a run did, for the summary.
struct RecoverySummary {
  // The first failures are kept with their reasons; the rest are counted only.
  static constexpr size_t kMaxFailuresKept = 1000;
  static constexpr size_t kMaxIncompleteKept = 1000;
  uint64_t filesWritten = 0;
  uint64_t filesFailed = 0;
  uint64_t bytesWritten = 0;
  std::vector<RecoveryFailure> failures;
  // Files written (and counted there) with parts the source could not give;
  // the first ones are kept with their ranges.
  uint64_t filesIncomplete = 0;
  std::vector<IncompleteFile> incomplete;
};

// A folder as its file system knows it. A destination that was removed, or
// whose file system was unmounted, is no longer what its path leads to:
// writes through descriptors opened before still succeed, and are lost.
struct FolderIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};
// What `path` leads to now; nothing when it leads nowhere.
std::optional<FolderIdentity> IdentityOf(const std::string& path);

// Writes every checked entry below `volumeNode` into a new folder named after
// the volume node inside `destination` ("1 NTFS", or "1 NTFS_000" when that
// exists). `outPath` gets that folder's path. Returns kRecoverWritten (also
// when the destination does not exist or the node is unchecked: nothing is
// written then) or kRecoverCancelled. Failed files are logged, counted in
// `summary` and skipped; an unfinished file is removed. Once the destination
// path no longer leads to the folder opened at the start (removed, or its
// file system unmounted), every further file counts as failed, and so do
// all checked files when the destination cannot be opened at all.
//
// Unreadable sectors: `badSectors` (not owned; normally the scan's map) names
// the sectors known to be bad. They are never read again and come out as
// zeros; a read that fails anyway is read once more sector by sector, so only
// the sectors that fail then are zeros, and they join the map. Without a map
// the run keeps one of its own. A file saved with such zeros is logged with
// its byte ranges and listed in `summary` as incomplete.
int RecoverVolume(IStorageDev& device, const std::string& destination, CFileNode& volumeNode,
                  IFileRecoverCallback* callback, std::string* outPath = nullptr, RecoverySummary* summary = nullptr,
                  CBadSectorMap* badSectors = nullptr);

// Writes one file to `targetPath`, replacing a regular file there. Two calls
// for the same node never overlap: the second waits. Returns a RecoverResult.
// `badSectors` and `summary` (counts the file) as for RecoverVolume.
int RecoverFile(IStorageDev& device, CFileNode& node, const std::string& targetPath, IFileRecoverCallback* callback,
                CBadSectorMap* badSectors = nullptr, RecoverySummary* summary = nullptr);

// Largest file ReadFileToMemory loads.
inline constexpr uint64_t kMaxFileInMemory = 256ull << 20;

// The contents of a file, for the preview: what its runs hold up to its size
// (less when the runs end early). Nothing for folders, files that cannot be
// read and files above kMaxFileInMemory. `badSectors` as for RecoverVolume.
std::optional<std::vector<uint8_t>> ReadFileToMemory(IStorageDev& device, CFileNode& node,
                                                     CBadSectorMap* badSectors = nullptr);

// The encrypted-file import stream of a file whose metadata is `metadata`
// and whose raw data are `rawData` (the file's size rounded up to 512 bytes;
// `fileSize` is the size before rounding). Exposed for tests; the writer
// produces it in pieces.
std::vector<uint8_t> EfsStreamHeader(size_t metadataLength);
std::vector<uint8_t> EfsDataStreamHeader();
std::vector<uint8_t> EfsBlockHeader(uint32_t pieceLength, uint16_t blockNumber, uint32_t meaningfulBytes);

}  // namespace zida
