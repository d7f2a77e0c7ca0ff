#include "raw/RawByteReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Types.h"
#include "raw/RawFileSet.h"
#include "raw/RawScanSettings.h"
#include "storage/IStorageDev.h"

namespace zida {

namespace {

// The window buffer and the reader whose window it holds. One per thread:
// the scan uses it from its one thread, and a test or tool running its own
// scan elsewhere gets its own.
struct SharedWindow {
  std::unique_ptr<uint8_t[]> data{new uint8_t[RawByteReader::kWindowSectors * kSectorSize]};
  const RawByteReader* owner = nullptr;
};

SharedWindow& Window() {
  thread_local SharedWindow window;
  return window;
}

// Largest single read ReadAt does; the analysers read a few KiB at a time.
constexpr size_t kMaxReadAt = 1 << 20;

}  // namespace

RawByteReader::~RawByteReader() {
  SharedWindow& w = Window();
  if (w.owner == this) w.owner = nullptr;
}

const uint8_t* RawByteReader::ByteAt(uint64_t offset, size_t needed, size_t* available) {
  if (!device_) return nullptr;
  needed = std::max<size_t>(needed, 1);
  SharedWindow& w = Window();
  const uint64_t index = offset / kWindowBytes;
  const uint64_t inWindow = offset % kWindowBytes;
  if (needed > kWindowSectors * kSectorSize - inWindow) return nullptr;
  if (w.owner != this || window_ != static_cast<int64_t>(index)) {
    w.owner = nullptr;
    window_ = -1;
    const uint64_t first = startSector_ + index * 1024;
    if (first < startSector_) return nullptr;  // offset so large the sector wraps
    uint64_t sectors = kWindowSectors;
    const uint64_t deviceSectors = device_->GetSectorCount();
    if (deviceSectors) {
      if (first >= deviceSectors) return nullptr;
      sectors = std::min(sectors, deviceSectors - first);
    }
    if (!device_->ReadSectors(w.data.get(), first, sectors)) return nullptr;
    w.owner = this;
    window_ = static_cast<int64_t>(index);
    validBytes_ = sectors * kSectorSize;
  }
  if (inWindow + needed > validBytes_) return nullptr;
  if (available) *available = static_cast<size_t>(validBytes_ - inWindow);
  return w.data.get() + inWindow;
}

size_t RawByteReader::ReadAt(uint64_t offset, size_t length, uint8_t* destination) {
  if (!device_ || length == 0 || length > kMaxReadAt) return 0;
  const uint64_t firstSector = startSector_ + offset / kSectorSize;
  if (firstSector < startSector_) return 0;
  const uint64_t skip = offset % kSectorSize;
  uint64_t sectors = BytesToSectorsRoundUp(skip + length);
  const uint64_t deviceSectors = device_->GetSectorCount();
  if (deviceSectors) {
    if (firstSector >= deviceSectors) return 0;
    sectors = std::min(sectors, deviceSectors - firstSector);
  }
  std::vector<uint8_t> buffer(SectorsToBytes(sectors));
  if (!device_->ReadSectors(buffer.data(), firstSector, sectors)) return 0;
  const size_t have = buffer.size() > skip ? std::min<size_t>(length, buffer.size() - skip) : 0;
  std::memcpy(destination, buffer.data() + skip, have);
  std::memset(destination + have, 0, length - have);
  return length;
}

namespace {

// Bytes of text in any 8-bit or UTF-8 encoding: all but NUL and the control
// codes other than tab, line and page breaks and escape.
bool IsTextByte(uint8_t c) { return c >= 0x20 ? c != 0x7F : (c >= 0x09 && c <= 0x0D) || c == 0x1B; }

}  // namespace

EndMarker MakeEndMarker(std::string_view bytes) {
  EndMarker m;
  m.length = static_cast<uint32_t>(std::min(bytes.size(), sizeof m.bytes));
  std::memcpy(m.bytes, bytes.data(), m.length);
  return m;
}

int FindEndMarker(CRawFileInfo& record, IStorageDev* device, const EndMarker& marker) {
  const uint32_t length = std::min<uint32_t>(marker.length, sizeof marker.bytes);
  if (length == 0) return 0;
  const uint64_t limit = marker.limit ? marker.limit : LargestCarvedFile();
  auto lower = [](uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; };
  uint8_t wanted[sizeof marker.bytes];
  for (uint32_t i = 0; i < length; ++i) wanted[i] = lower(marker.bytes[i]);

  RawByteReader reader(device, record.startSector);
  uint64_t offset = 0;
  while (true) {
    if (offset >= limit) {
      record.size = limit;
      return 1;
    }
    size_t available = 0;
    const uint8_t* p = reader.ByteAt(offset, length, &available);
    if (!p) return 0;
    // Every start in this span whose whole marker the window holds.
    const uint64_t starts = std::min<uint64_t>(available - length + 1, limit - offset);
    for (uint64_t i = 0; i < starts; ++i) {
      if (marker.textOnly && !IsTextByte(p[i])) {
        record.size = offset + i;
        return 1;
      }
      if (lower(p[i]) != wanted[0]) continue;
      uint32_t k = 1;
      while (k < length && lower(p[i + k]) == wanted[k]) ++k;
      if (k == length) {
        record.size = offset + i + length;
        return 1;
      }
    }
    offset += starts;
  }
}

}  // namespace zida
