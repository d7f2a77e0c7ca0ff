/*
 * Reads enough of an exFAT volume to judge it sound. The boot sector is decoded and shape-checked,
 * and the 12-sector boot region's checksum is compared with sector 11. The root directory is then
 * walked for the allocation bitmap, up-case table and label. Reader serves byte reads through the
 * small sector cache kept in ExFATVolume and follows FAT chains. DirectoryReader turns one
 * folder's 32-byte entries into linked ExFATNode children, carrying an open entry set across
 * pieces and clusters. ParseExFATEntrySets separately scans raw bytes for checksummed entry sets,
 * live or deleted.
 */
#include "formats/ExFATVolume.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/ByteReader.h"
#include "core/Types.h"
#include "storage/BadSectorMap.h"

namespace zida {

// ---------------------------------------------------------------- decoding

ExFATBootSector DecodeExFATBootSector(std::span<const uint8_t> sector) {
  const ByteReader r(sector);
  ExFATBootSector b;
  // The OEM name is copied only when all 8 bytes are there; otherwise it stays zeroed and
  // IsExFATBootSector rejects it.
  const auto oem = r.Sub(3, 8);
  if (oem.size() == 8) std::memcpy(b.oem, oem.data(), 8);
  b.volumeLength = r.U64(72);
  b.fatOffset = r.U32(80);
  b.clusterHeapOffset = r.U32(88);
  b.clusterCount = r.U32(92);
  b.rootCluster = r.U32(96);
  b.revisionMinor = r.U8(104);
  b.revisionMajor = r.U8(105);
  b.volumeFlags = r.U16(106);
  b.bytesPerSectorShift = r.U8(108);
  b.sectorsPerClusterShift = r.U8(109);
  b.fatCount = r.U8(110);
  b.percentInUse = r.U8(112);
  return b;
}

namespace {
// Bytes the boot checksum leaves out: the volume flags and percent-in-use
// change while the volume is in use.
constexpr size_t kBootVolumeFlags = 106;
constexpr size_t kBootPercentInUse = 112;
constexpr size_t kBootRegionSectors = 12;
constexpr size_t kBootChecksumSector = 11;
}  // namespace

bool IsExFATBootSector(const ExFATBootSector& boot) {
  // A sector shift of 9 to 12 gives 512 to 4096 bytes. A shift sum below 26 keeps clusters under
  // 64 MiB: shifts 9 and 16 (32 MiB) pass, while 9 and 17 fail. It also keeps the shifts in
  // Reader::ClusterSize small.
  return std::memcmp(boot.oem, "EXFAT   ", 8) == 0 && boot.revisionMinor == 0 && boot.revisionMajor == 1 &&
         boot.fatCount == 1 && boot.bytesPerSectorShift >= 9 && boot.bytesPerSectorShift <= 12 &&
         boot.bytesPerSectorShift + boot.sectorsPerClusterShift < 26;
}

uint32_t ExFATBootChecksum(std::span<const uint8_t> region, size_t sectorSize) {
  // Each byte is added after rotating the sum right by one; with 512-byte sectors 5632 bytes are
  // summed, fewer when `region` is shorter.
  const size_t length = std::min(region.size(), kBootChecksumSector * sectorSize);
  uint32_t v = 0;
  for (size_t i = 0; i < length; ++i) {
    if (i == kBootVolumeFlags || i == kBootVolumeFlags + 1 || i == kBootPercentInUse) continue;
    v = ((v >> 1) | (v << 31)) + region[i];
  }
  return v;
}

ExFATDirEntry DecodeExFATDirEntry(std::span<const uint8_t> entry) {
  const ByteReader r(entry);
  ExFATDirEntry e;
  e.type = r.U8(0);
  // The switch uses the type without its in-use bit, so a deleted entry decodes the same fields as
  // a live one; an unknown type keeps only `type`.
  switch (e.type & ~kExFatInUse) {
    case kExFatEntryFile & ~kExFatInUse:
      e.secondaryCount = r.U8(1);
      e.setChecksum = r.U16(2);
      e.attributes = r.U16(4);
      for (size_t i = 0; i < 6; ++i) e.times[i] = r.U16(8 + 2 * i);
      for (size_t i = 0; i < 2; ++i) e.tenMs[i] = r.U8(20 + i);
      for (size_t i = 0; i < 3; ++i) e.utcOffsets[i] = r.U8(22 + i);
      break;
    case kExFatEntryStream & ~kExFatInUse:
      e.streamFlags = r.U8(1);
      e.nameLength = r.U8(3);
      e.validDataLength = r.U64(8);
      e.firstCluster = r.U32(20);
      e.dataLength = r.U64(24);
      break;
    case kExFatEntryName & ~kExFatInUse:
      for (size_t i = 0; i < 15; ++i) e.chars[i] = static_cast<char16_t>(r.U16(2 + 2 * i));
      break;
    case kExFatEntryBitmap & ~kExFatInUse:
    case kExFatEntryUpCase & ~kExFatInUse:
      e.firstCluster = r.U32(20);
      e.dataLength = r.U64(24);
      break;
    case kExFatEntryLabel & ~kExFatInUse:
      e.labelLength = r.U8(1);
      for (size_t i = 0; i < 15; ++i) e.chars[i] = static_cast<char16_t>(r.U16(2 + 2 * i));
      break;
    default:
      break;
  }
  return e;
}

namespace {

// A 16-bit rotate-right-and-add over the whole set. Only bytes 2 and 3 of the set are skipped, and
// they lie in the file entry because `i` runs over the set. With `allInUse`, each entry's type
// byte (every 32nd byte) is summed with the in-use bit forced on.
uint16_t SetChecksum(std::span<const uint8_t> set, bool allInUse) {
  uint16_t v = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    if (i == 2 || i == 3) continue;  // the checksum field itself
    uint8_t b = set[i];
    if (allInUse && i % kExFatEntrySize == 0) b |= kExFatInUse;
    v = static_cast<uint16_t>(((v >> 1) | (v << 15)) + b);
  }
  return v;
}

}  // namespace

uint16_t ExFATEntrySetChecksum(std::span<const uint8_t> set) { return SetChecksum(set, true); }

namespace {

// A benign secondary (vendor extension 0xE0, vendor allocation 0xE1 and the
// rest of 0xE0-0xFF) has bit 0x20 set.
constexpr uint8_t kExFatBenign = 0x20;

// Matches exactly the live or the deleted form of `inUseType`, so an entry whose in-use state
// differs from the set's never matches.
bool IsType(uint8_t type, uint8_t inUseType, bool inUse) {
  return type == (inUse ? inUseType : static_cast<uint8_t>(inUseType & ~kExFatInUse));
}

// The set whose file entry is at `at`. 0: not a set; SIZE_MAX: it runs past
// the end of `bytes`; otherwise its length in bytes.
size_t TrySet(std::span<const uint8_t> bytes, size_t at, ExFATEntrySet& set) {
  const uint8_t type = bytes[at];
  // Either form of the file type starts a candidate; the set's in-use state comes from it and
  // every later test compares against it.
  if (type != kExFatEntryFile && type != (kExFatEntryFile & ~kExFatInUse)) return 0;
  const bool inUse = type & kExFatInUse;
  const size_t secondaries = bytes[at + 1];
  // Fewer than two secondaries cannot hold both the stream extension and a name entry.
  if (secondaries < 2) return 0;
  // For example, 3 secondaries make 4 entries, 128 bytes; 255 secondaries give kExFatMaxSetBytes.
  const size_t length = (secondaries + 1) * kExFatEntrySize;
  const size_t left = bytes.size() - at;
  // What is there must already fit the shape; only then is a short tail
  // worth carrying.
  const size_t seen = std::min(left, length) / kExFatEntrySize;
  if (seen >= 2 && !IsType(bytes[at + kExFatEntrySize], kExFatEntryStream, inUse)) return 0;
  // When only the file entry itself is visible there is nothing to test yet, so it is carried over
  // too.
  if (left < length) return SIZE_MAX;

  const auto entry = [&](size_t i) { return bytes.subspan(at + i * kExFatEntrySize, kExFatEntrySize); };
  const size_t nameLength = entry(1)[3];
  // The name entries needed are the name length divided by 15, rounded up: 20 characters need 2,
  // so the set must have at least 3 secondaries.
  const size_t nameEntries = (nameLength + 14) / 15;
  if (nameLength == 0 || 1 + nameEntries > secondaries) return 0;
  for (size_t i = 2; i < 2 + nameEntries; ++i)
    if (!IsType(entry(i)[0], kExFatEntryName, inUse)) return 0;
  // Further secondaries (vendor entries) only have to be secondaries. A live
  // set may still count a benign one whose in-use bit was cleared: the set
  // stands, and so does the one after it.
  bool givenUp = false;
  for (size_t i = 2 + nameEntries; i <= secondaries; ++i) {
    const uint8_t t = entry(i)[0];
    // A type without bit 0x40 is a primary entry, so the set would end early and is refused.
    if ((t & 0x40) == 0) return 0;
    if (((t & kExFatInUse) != 0) == inUse) continue;
    if (!inUse || !(t & kExFatBenign)) return 0;
    givenUp = true;
  }
  // The checksum before anything is decoded: most candidates in a scan fail here.
  // With an entry given up, the writer may have summed its type as stored.
  const ByteReader head(entry(0));
  const auto whole = bytes.subspan(at, length);
  if (SetChecksum(whole, true) != head.U16(2) && !(givenUp && SetChecksum(whole, false) == head.U16(2))) return 0;

  set.file = DecodeExFATDirEntry(entry(0));
  set.stream = DecodeExFATDirEntry(entry(1));
  set.name.clear();
  bool ended = false;
  for (size_t i = 0; i < nameEntries && !ended; ++i) {
    const ByteReader r(entry(2 + i));
    // The name stops at nameLength characters or at the first zero character, whichever comes
    // first.
    for (size_t c = 0; c < 15 && set.name.size() < nameLength && !ended; ++c) {
      const char16_t ch = static_cast<char16_t>(r.U16(2 + 2 * c));
      if (ch == 0) ended = true;
      else set.name.push_back(ch);
    }
  }
  set.offset = at;
  set.entries = secondaries + 1;
  set.inUse = inUse;
  // The full length is returned so the caller skips the whole set at once.
  return length;
}

}  // namespace

size_t ParseExFATEntrySets(std::span<const uint8_t> bytes, const std::function<void(const ExFATEntrySet&)>& visit) {
  // A trailing partial entry is dropped; the end returned when nothing is cut off is this
  // shortened length.
  bytes = bytes.first(bytes.size() - bytes.size() % kExFatEntrySize);
  ExFATEntrySet set;
  size_t at = 0;
  while (at < bytes.size()) {
    // Most slots of a scanned block are no file entry: a cheap test first.
    if ((bytes[at] & ~kExFatInUse) != (kExFatEntryFile & ~kExFatInUse)) {
      at += kExFatEntrySize;
      continue;
    }
    const size_t length = TrySet(bytes, at, set);
    // For a set cut off at the end, its file entry's offset is returned at once, so the caller can
    // put those bytes before the next piece.
    if (length == SIZE_MAX) return at;
    if (length == 0) {
      at += kExFatEntrySize;
      continue;
    }
    // `set` is one object reused for every match, so `visit` must copy whatever it keeps.
    visit(set);
    at += length;
  }
  return bytes.size();
}

// ---------------------------------------------------------------- reading

namespace {

// Sectors per cache fill; the buffer is sized for this many even when fewer are read near the
// device end.
constexpr uint64_t kCacheSectors = 8;
// Directories are read in pieces of at most this size, so a hostile cluster
// size never asks for a huge buffer.
constexpr size_t kDirectoryPiece = 64 * 1024;

class Reader {
 public:
  explicit Reader(ExFATVolume& v) : v_(v) {}

  // Device sectors, refused when the device says they are not all there (a
  // short read would leave stale bytes in the buffer).
  bool Sectors(uint8_t* out, uint64_t first, uint64_t count) {
    const uint64_t total = v_.device->GetSectorCount();
    // A count of 0 is taken as unknown and skips the test; comparing against total - first avoids
    // overflowing first + count.
    if (total != 0 && (first >= total || count > total - first)) return false;
    // An unreadable sector reads as zeros, unused slots: a folder keeps the
    // entries around it.
    return ReadGoodSectors(*v_.device, out, first, count) > 0;
  }

  // An unaligned head is copied from the cache up to the end of its window, so a short unaligned
  // request that fits, such as a 4-byte FAT entry not at a sector start, is served from the cache.
  // Aligned whole sectors go straight into `out`, and a partial tail goes through a stack buffer;
  // both bypass the cache.
  bool Bytes(uint64_t offset, uint8_t* out, size_t length) {
    while (length > 0 && offset % kSectorSize != 0) {
      const uint64_t sector = offset / kSectorSize;
      if (!Cache(sector)) return false;
      const size_t at = static_cast<size_t>(offset - v_.cacheFirst * kSectorSize);
      const size_t n = std::min(length, static_cast<size_t>(v_.cacheSectors * kSectorSize) - at);
      std::memcpy(out, v_.cache.data() + at, n);
      out += n;
      offset += n;
      length -= n;
    }
    if (length == 0) return true;
    const uint64_t whole = length / kSectorSize;
    if (whole > 0 && !Sectors(out, offset / kSectorSize, whole)) return false;
    const size_t rest = length % kSectorSize;
    if (rest == 0) return true;
    uint8_t last[kSectorSize];
    if (!Sectors(last, offset / kSectorSize + whole, 1)) return false;
    std::memcpy(out + whole * kSectorSize, last, rest);
    return true;
  }

  uint64_t ClusterOffset(uint32_t cluster) const {
    const auto& b = v_.boot;
    // Gives the byte offset from the device start. For example, sector shift 9, cluster shift 3,
    // heap offset 2048 and cluster 5 give ((3 << 3) + 2048) << 9 = 1,060,864.
    return ((uint64_t{cluster - 2} << b.sectorsPerClusterShift) + b.clusterHeapOffset) << b.bytesPerSectorShift;
  }
  uint64_t ClusterSize() const { return uint64_t{1} << (v_.boot.bytesPerSectorShift + v_.boot.sectorsPerClusterShift); }
  // Data clusters are numbered from 2; the bound is computed in 64 bits so a clusterCount near
  // UINT32_MAX does not wrap.
  bool Valid(uint32_t cluster) const { return cluster >= 2 && uint64_t{cluster} < uint64_t{v_.boot.clusterCount} + 2; }

  bool Fat(uint32_t cluster, uint32_t* next) {
    uint8_t raw[4];
    // The FAT offset is in volume sectors; entries are 4 bytes, indexed by cluster number.
    if (!Bytes((uint64_t{v_.boot.fatOffset} << v_.boot.bytesPerSectorShift) + 4ull * cluster, raw, 4)) return false;
    *next = static_cast<uint32_t>(ByteReader(raw, 4).U32(0));
    return true;
  }

  // Number of distinct clusters of the chain from `first`, at most `cap`.
  // A chain that runs back onto itself ends before the first repeat (Brent's
  // cycle search: constant memory whatever the cluster count).
  uint64_t ChainLength(uint32_t first, uint64_t cap) {
    // Take the chain 2→3→4→3. The walk meets the tortoise at 3 after three steps with lambda 2,
    // and LoopStart returns 1. The result is min(3, 1 + 2) = 3: clusters 2, 3 and 4.
    uint64_t length = 0;
    uint32_t x = first;
    uint32_t tortoise = first;
    uint64_t power = 1;
    uint64_t lambda = 0;
    // The walk stops at `cap` or at the first value that is no data cluster, such as an
    // end-of-chain marker.
    while (length < cap && Valid(x)) {
      uint32_t next;
      // An unreadable FAT entry still counts its cluster `x`, which passed Valid.
      if (!Fat(x, &next)) return length + 1;
      ++length;
      x = next;
      ++lambda;
      if (x == tortoise) return std::min(length, LoopStart(first, lambda) + lambda);
      // The tortoise jumps to `x` whenever lambda reaches the current power of two; once power
      // exceeds the loop length, the hare meets it.
      if (lambda == power) {
        tortoise = x;
        power *= 2;
        lambda = 0;
      }
    }
    return length;
  }

 private:
  // Index of the first cluster of a loop of length `lambda`.
  uint64_t LoopStart(uint32_t first, uint64_t lambda) {
    // One pointer is moved lambda links ahead, then both step together until they meet. The steps
    // taken are the index of the loop's first cluster; a failed read returns the count so far.
    uint32_t a = first;
    uint32_t b = first;
    for (uint64_t i = 0; i < lambda; ++i)
      if (!Fat(b, &b)) return 0;
    uint64_t mu = 0;
    while (a != b) {
      if (!Fat(a, &a) || !Fat(b, &b)) return mu;
      ++mu;
    }
    return mu;
  }

  bool Cache(uint64_t sector) {
    // A window with cacheSectors 0 is empty and never hits.
    if (v_.cacheSectors != 0 && sector >= v_.cacheFirst && sector < v_.cacheFirst + v_.cacheSectors) return true;
    uint64_t count = kCacheSectors;
    const uint64_t total = v_.device->GetSectorCount();
    if (total != 0) {
      if (sector >= total) return false;
      count = std::min(count, total - sector);
    }
    v_.cache.resize(kCacheSectors * kSectorSize);
    // The window is emptied before reading, so a failed read leaves no window that still claims
    // the old sectors.
    v_.cacheSectors = 0;
    if (ReadGoodSectors(*v_.device, v_.cache.data(), sector, count) == 0) return false;
    v_.cacheFirst = sector;
    v_.cacheSectors = count;
    return true;
  }

  ExFATVolume& v_;
};

// Assembles the entry sets of one folder into child nodes.
class DirectoryReader {
 public:
  DirectoryReader(ExFATVolume& v, Reader& io, ExFATNode& folder) : v_(v), io_(io), folder_(folder) {}

  // False when the folder cannot be read or a volume entry is broken.
  bool Read(uint32_t* folders) {
    const uint64_t clusterSize = io_.ClusterSize();
    // At most 256 MiB of entries are read, whatever the stream length says.
    uint64_t remaining = std::min(folder_.dataLength, kExFatMaxDirectoryBytes);
    const bool contiguous = folder_.flags & kExFatNodeContiguous;
    uint32_t cluster = folder_.firstCluster;
    // Pieces are powers of two of at least 512 bytes, so no 32-byte entry straddles two pieces.
    // For example, 4 KiB clusters are read whole, and 128 KiB clusters in two 64 KiB pieces.
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(clusterSize, kDirectoryPiece));
    v_.clusterBuffer.resize(piece);
    while (remaining > 0) {
      if (!io_.Valid(cluster)) return false;
      const uint64_t inCluster = std::min(remaining, clusterSize);
      for (uint64_t done = 0; done < inCluster; done += piece) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, inCluster - done));
        if (!io_.Bytes(io_.ClusterOffset(cluster) + done, v_.clusterBuffer.data(), n)) return false;
        for (size_t at = 0; at + kExFatEntrySize <= n; at += kExFatEntrySize) {
          // The entry-set state lives in members, so a set continues across pieces and clusters.
          if (!Entry(std::span<const uint8_t>(v_.clusterBuffer.data() + at, kExFatEntrySize))) return false;
        }
      }
      remaining -= inCluster;
      if (remaining == 0) break;
      if (contiguous) {
        ++cluster;
      } else if (!io_.Fat(cluster, &cluster)) {
        return false;
      }
      // An end-of-chain or bad-cluster marker ends the folder early and still counts as read; any
      // other out-of-range link fails the Valid test.
      if (cluster == kExFatEndOfChain || cluster == kExFatBadCluster) break;
    }
    folder_.entriesRead = true;
    // `folders` is written only on success.
    if (folders) *folders = folders_;
    return true;
  }

 private:
  void DropSet() {
    open_ = 0;
    node_.reset();
  }

  bool Entry(std::span<const uint8_t> bytes) {
    ExFATDirEntry e = DecodeExFATDirEntry(bytes);
    // Inside a deleted folder every entry is treated as deleted, so only the deleted-node paths
    // apply.
    if (folder_.flags & kExFatNodeDeleted) e.type &= ~kExFatInUse;
    const bool inUse = e.type & kExFatInUse;
    // The switch uses the exact type, so only in-use bitmap, up-case and label entries reach their
    // handlers; deleted ones fall to default.
    switch (e.type) {
      case kExFatEntryUnused:
        DropSet();
        return true;
      case kExFatEntryFile:
      case kExFatEntryFile & ~kExFatInUse:
        // A file entry met while a set is open drops that set and is itself skipped, not started.
        if (open_ != 0) {
          DropSet();
          return true;
        }
        // A set too short to be valid is ignored; its secondaries then find no open set and are
        // passed over.
        if (e.secondaryCount < 2) return true;
        open_ = e.secondaryCount;
        setIsFolder_ = e.attributes & kExFatAttrDirectory;
        // Live files need no node to recognise the volume; their entries
        // are only counted off.
        if (inUse && !setIsFolder_) return true;
        // A node is made for a deleted file or folder, or for a live folder.
        node_ = std::make_unique<ExFATNode>();
        node_->flags = e.attributes | (inUse ? 0 : kExFatNodeDeleted);
        std::copy(std::begin(e.times), std::end(e.times), node_->times);
        return true;
      case kExFatEntryStream:
      case kExFatEntryStream & ~kExFatInUse:
        // A stream met when fewer than two secondaries remain leaves no room for a name, so the
        // set is dropped.
        if (open_ < 2) {
          DropSet();
          return true;
        }
        if ((!inUse || setIsFolder_) && node_) {
          node_->firstCluster = e.firstCluster;
          node_->dataLength = e.dataLength;
          if (e.streamFlags & kExFatStreamContiguous) node_->flags |= kExFatNodeContiguous;
          // A folder's length must be whole clusters: with 4096-byte clusters 8192 passes but 8200
          // drops the set.
          if ((node_->flags & kExFatAttrDirectory) && e.dataLength % io_.ClusterSize() != 0) {
            DropSet();
            return true;
          }
        }
        // The count goes down even without a node, which is how live files are counted off.
        --open_;
        return true;
      case kExFatEntryName:
      case kExFatEntryName & ~kExFatInUse: {
        if (open_ == 0) return true;
        const bool applied = (!inUse || setIsFolder_) && node_;
        if (applied) {
          for (char16_t c : e.chars) {
            if (c == 0) break;
            if (node_->name.size() < kExFatMaxName) node_->name.push_back(c);
          }
        }
        // A node is attached only when a name entry is the set's last expected secondary.
        if (open_ == 1) {
          if (applied) Attach();
          node_.reset();
        }
        --open_;
        return true;
      }
      case kExFatEntryBitmap:
        return Bitmap(e);
      case kExFatEntryUpCase:
        return UpCase(e);
      case kExFatEntryLabel:
        // A label longer than 15 characters fails the whole read.
        if (e.labelLength > kExFatMaxLabel) return false;
        v_.label.assign(e.chars, e.labelLength);
        return true;
      default:
        // An unknown live entry ends the open set; an unknown deleted one is passed over without
        // counting as a secondary.
        if (inUse) DropSet();
        return true;
    }
  }

  // The node is appended to the folder's doubly linked child list in directory order, and
  // ownership passes to the volume, leaving node_ null.
  void Attach() {
    ExFATNode* node = node_.get();
    node->parent = &folder_;
    node->prevSibling = last_;
    if (last_) last_->nextSibling = node;
    else folder_.firstChild = node;
    last_ = node;
    if (node->flags & kExFatAttrDirectory) ++folders_;
    v_.nodes.push_back(std::move(node_));
  }

  // Reads `size` bytes from the start of `cluster`, refusing sizes that run
  // past the cluster heap or the device before anything is allocated.
  bool ReadWhole(uint32_t cluster, uint64_t size, std::vector<uint8_t>& out) {
    // These are the bytes from `cluster` to the end of the heap; both callers check Valid first,
    // so the subtraction stays non-negative.
    const uint64_t heapLeft = (uint64_t{v_.boot.clusterCount} + 2 - cluster) * io_.ClusterSize();
    if (size > heapLeft) return false;
    const uint64_t offset = io_.ClusterOffset(cluster);
    const uint64_t total = v_.device->GetSectorCount();
    // This test is skipped when the device count is 0 (unknown) or 2^54 or more; both bounds are
    // checked before `assign` allocates.
    if (total != 0 && total < (uint64_t{1} << 54) &&
        (offset > total * kSectorSize || size > total * kSectorSize - offset))
      return false;
    out.assign(static_cast<size_t>(size), 0);
    return io_.Bytes(offset, out.data(), out.size());
  }

  bool Bitmap(const ExFATDirEntry& e) {
    // The bitmap must hold at least (clusterCount + 5) / 8 bytes: 125 for 1000 clusters.
    if (!io_.Valid(e.firstCluster) || e.dataLength < (uint64_t{v_.boot.clusterCount} + 5) / 8) return false;
    if (!ReadWhole(e.firstCluster, e.dataLength, v_.bitmap)) return false;
    v_.haveBitmap = true;
    return true;
  }

  bool UpCase(const ExFATDirEntry& e) {
    // The up-case length must be nonzero, even and at most kExFatMaxUpCaseSize.
    if (!io_.Valid(e.firstCluster) || e.dataLength == 0 || e.dataLength % 2 != 0 ||
        e.dataLength > kExFatMaxUpCaseSize)
      return false;
    if (!ReadWhole(e.firstCluster, e.dataLength, v_.upCase)) return false;
    v_.haveUpCase = true;
    return true;
  }

  ExFATVolume& v_;
  Reader& io_;
  ExFATNode& folder_;
  std::unique_ptr<ExFATNode> node_;
  ExFATNode* last_ = nullptr;
  uint32_t open_ = 0;  // secondary entries still expected
  bool setIsFolder_ = false;
  uint32_t folders_ = 0;
};

int Open(ExFATVolume& v, IStorageDev& device, uint32_t* rootFolders) {
  v.device = &device;
  Reader io(v);
  // The first 512 bytes are read before the volume's sector size is known.
  if (!io.Bytes(0, v.bootSector, sizeof v.bootSector)) return kExFatBadVolume;
  v.boot = DecodeExFATBootSector(v.bootSector);
  if (!IsExFATBootSector(v.boot)) return kExFatBadVolume;

  const size_t sectorSize = size_t{1} << v.boot.bytesPerSectorShift;
  // With 4096-byte sectors this is 49152 bytes, of which 45056 are summed.
  std::vector<uint8_t> region(kBootRegionSectors * sectorSize);
  if (!io.Bytes(0, region.data(), region.size())) return kExFatBadVolume;
  const uint32_t sum = ExFATBootChecksum(region, sectorSize);
  const ByteReader check(std::span<const uint8_t>(region).subspan(kBootChecksumSector * sectorSize, sectorSize));
  // Sector 11 must repeat the checksum in every 4-byte word: 1024 times for 4096-byte sectors.
  for (size_t at = 0; at < sectorSize; at += 4)
    if (check.U32(at) != sum) return kExFatBadVolume;

  auto root = std::make_unique<ExFATNode>();
  root->flags = kExFatAttrDirectory;
  root->firstCluster = v.boot.rootCluster;
  // The root's length comes from its FAT chain, capped at the cluster count and at the directory
  // limit in clusters (65536 for 4 KiB clusters). An invalid root cluster gives length 0, so no
  // entries are read and the missing bitmap fails the volume.
  const uint64_t cap = std::max<uint64_t>(
      1, std::min<uint64_t>(v.boot.clusterCount, kExFatMaxDirectoryBytes / io.ClusterSize()));
  root->dataLength = io.ChainLength(root->firstCluster, cap) * io.ClusterSize();
  // The pointer stays valid after the move, since `nodes` takes over the same object.
  v.root = root.get();
  v.nodes.push_back(std::move(root));

  DirectoryReader reader(v, io, *v.root);
  if (!reader.Read(rootFolders)) return kExFatBadVolume;
  // Only a root holding both an allocation bitmap and an up-case table makes a sound volume.
  return v.haveBitmap && v.haveUpCase ? kExFatOk : kExFatBadVolume;
}

}  // namespace

int OpenExFATVolume(ExFATVolume& volume, IStorageDev& device, uint32_t* rootFolders) {
  // Closing first drops everything from an earlier open. rootFolders is zeroed, so a failure
  // before the root is read reports 0.
  CloseExFATVolume(volume);
  if (rootFolders) *rootFolders = 0;
  try {
    return Open(volume, device, rootFolders);
  } catch (const std::bad_alloc&) {
    return kExFatNoMemory;
  }
}

void CloseExFATVolume(ExFATVolume& volume) {
  IStorageDev* device = volume.device;
  // Resetting to a default value releases every buffer and node; the device pointer is put back so
  // the context can be reopened.
  volume = ExFATVolume{};
  volume.device = device;
}

}  // namespace zida
