#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zida {

class IStorageDev;
struct CRawFileInfo;

// Reads a carved file's bytes by offset from its start sector, through a
// window of 1025 sectors (1024 plus one, so that a field crossing the
// window's end is still whole). The window buffer is shared by every reader of
// the thread; a reader reloads it when another reader used it in between.
class RawByteReader {
 public:
  static constexpr uint64_t kWindowBytes = 1024 * 512;
  static constexpr uint64_t kWindowSectors = 1025;

  RawByteReader(IStorageDev* device, uint64_t startSector) : device_(device), startSector_(startSector) {}
  ~RawByteReader();
  RawByteReader(const RawByteReader&) = delete;
  RawByteReader& operator=(const RawByteReader&) = delete;

  // The byte at `offset` of the file, with at least `needed` (at least 1, at
  // most one sector beyond the window) bytes readable from there; null when
  // the device cannot give them. `available`, when given, receives how many
  // bytes from there on the window holds, for searches that scan ahead.
  const uint8_t* ByteAt(uint64_t offset, size_t needed = 1, size_t* available = nullptr);
  // Copies `length` bytes from `offset` with one device read. The copy stops
  // at the end of the device (the rest of `destination` is zeroed) and the
  // answer is still `length`; 0 when the read fails or `offset` lies beyond
  // the device.
  size_t ReadAt(uint64_t offset, size_t length, uint8_t* destination);

 private:
  IStorageDev* device_;  // not owned
  uint64_t startSector_;
  int64_t window_ = -1;
  uint64_t validBytes_ = 0;  // of the window, from its start
};

// An end marker that closes a file: at most 64 bytes, matched without regard
// to the case of ASCII letters. A limit of 0 means the largest-carved-file setting.
struct EndMarker {
  uint8_t bytes[64] = {};
  uint32_t length = 0;
  uint64_t limit = 0;
  // For text formats: a byte no text holds (NUL, most control codes) ends the
  // file before it when the marker has not come yet.
  bool textOnly = false;
};

// A marker of the given bytes (at most 64) with the default limit.
EndMarker MakeEndMarker(std::string_view bytes);

// Sets the record's size to the end of the first occurrence of the marker, or
// to the limit (or a text marker's first byte that is not text) when none
// occurs before it. Answers 1 then; 0 (size unset) when
// the device ends or fails first.
int FindEndMarker(CRawFileInfo& record, IStorageDev* device, const EndMarker& marker);

}  // namespace zida
