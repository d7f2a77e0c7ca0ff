#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/DataRunList.h"

namespace zida {

// GetAttributes bits. Encrypted is 0x40 here, not the 0x4000 of the Windows
// attribute set, so that the whole set fits in 16 bits next to 0x800.
enum FileAttributeBits : uint16_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrEncrypted = 0x40,
  kAttrCompressed = 0x800,
};

// GetState bits.
enum FileStateBits : uint16_t {
  kStateDeleted = 0x01,
  kStateRawMarker = 0x02,  // set by no engine; the list's marker rule tests it with kStateRaw
  kStateLost = 0x08,
  kStateRaw = 0x10,
  kStateReconstructed = 0x20,
};

// GetValidMask bits: which answers mean something. Filters test only those.
enum ValidMaskBits : uint32_t {
  kValidName = 0x01,
  kValidSize = 0x02,
  kValidAttributes = 0x04,
  kValidCreationTime = 0x08,
  kValidModificationTime = 0x10,
  kValidAccessTime = 0x20,
  kValidState = 0x40,
  kValidCheckState = 0x80,
  kValidContentType = 0x100,
};
inline constexpr uint32_t kValidFileSystemEntry = 0xFF;  // NTFS, FAT and synthetic folders
inline constexpr uint32_t kValidRawEntry = 0x1C7;        // carved files have no times

// Check states; kCheckToggle is only an argument of SetCheck.
enum CheckStateValue : uint8_t {
  kUnchecked = 0,
  kPartlyChecked = 1,
  kChecked = 2,
  kCheckToggle = 3,
};

// The fixed set of questions every engine answers about one entry.
class IFileProperties {
 public:
  virtual ~IFileProperties() = default;
  virtual uint32_t GetNameLength() const = 0;
  // Zero-terminated UTF-16.
  virtual const char16_t* GetName() const = 0;
  virtual uint64_t GetSize() const = 0;
  virtual uint16_t GetAttributes() const = 0;
  // FILETIME: 100 ns ticks since 1601, UTC.
  virtual void GetCreationTime(uint64_t& time) const = 0;
  virtual void GetModificationTime(uint64_t& time) const = 0;
  virtual void GetAccessTime(uint64_t& time) const = 0;
  virtual uint16_t GetState() const = 0;
  virtual uint8_t GetCheckState() const = 0;
  virtual void SetCheckState(uint8_t state) = 0;
  // Owned by the properties object; null for folders and entries without data.
  virtual IDataRunList* GetDataRunList() const = 0;
  virtual uint32_t GetValidMask() const = 0;
  virtual uint8_t GetMark() const = 0;
  virtual uint8_t SetMark(uint8_t mark) = 0;
  // Where the file record of an entry that stands for an NTFS file lies: the
  // recovery writer reads an encrypted file's metadata there, and carving in
  // free space leaves those sectors out. Non-zero with `sector` set when the
  // base record's device sector is known.
  virtual int GetFileRecordSector(uint64_t& sector) const {
    sector = 0;
    return 0;
  }
  // Device sectors of the extension records ($ATTRIBUTE_LIST).
  virtual std::vector<uint64_t> GetExtensionRecordSectors() const { return {}; }

  bool IsFolder() const { return (GetAttributes() & kAttrDirectory) != 0; }
};

// The answers of one file-system entry, stored as they were read. Engines
// derive from it and add what their file system needs (clusters, record
// numbers); the run list, when there is one, is owned here.
class CStoredFileProperties : public IFileProperties {
 public:
  CStoredFileProperties() = default;
  explicit CStoredFileProperties(std::u16string_view name, uint16_t attributes = 0, uint16_t state = 0)
      : attributes_(attributes), state_(state) {
    SetNameText(name);
  }

  uint32_t GetNameLength() const override { return nameLength_; }
  const char16_t* GetName() const override { return name_ ? name_.get() : u""; }
  uint64_t GetSize() const override { return size_; }
  uint16_t GetAttributes() const override { return attributes_; }
  void GetCreationTime(uint64_t& time) const override { time = creationTime_; }
  void GetModificationTime(uint64_t& time) const override { time = modificationTime_; }
  void GetAccessTime(uint64_t& time) const override { time = accessTime_; }
  uint16_t GetState() const override { return state_; }
  uint8_t GetCheckState() const override { return checkState_; }
  void SetCheckState(uint8_t state) override { checkState_ = state; }
  IDataRunList* GetDataRunList() const override { return runs_.get(); }
  uint32_t GetValidMask() const override { return kValidFileSystemEntry; }
  uint8_t GetMark() const override { return mark_; }
  // Stores the mark and returns the previous one.
  uint8_t SetMark(uint8_t mark) override {
    const uint8_t previous = mark_;
    mark_ = mark;
    return previous;
  }

  void SetSize(uint64_t size) { size_ = size; }
  void SetAttributes(uint16_t attributes) { attributes_ = attributes; }
  void SetTimes(uint64_t creation, uint64_t modification, uint64_t access) {
    creationTime_ = creation;
    modificationTime_ = modification;
    accessTime_ = access;
  }
  void SetState(uint16_t state) { state_ = state; }
  void SetDataRunList(std::unique_ptr<IDataRunList> runs) { runs_ = std::move(runs); }

 protected:
  // Stores a copy of `name`, zero-terminated; no file system has names of
  // 65,536 characters or more.
  void SetNameText(std::u16string_view name) {
    name = name.substr(0, 0xFFFF);
    nameLength_ = static_cast<uint16_t>(name.size());
    if (name.empty()) {
      name_.reset();
      return;
    }
    name_ = std::make_unique_for_overwrite<char16_t[]>(name.size() + 1);
    std::copy(name.begin(), name.end(), name_.get());
    name_[name.size()] = u'\0';
  }

  // Trees hold one of these for each of millions of files: the fields are
  // ordered so that no padding is left between them (64 bytes), and the name
  // is one array of its exact length.
  std::unique_ptr<char16_t[]> name_;
  uint64_t size_ = 0;
  uint64_t creationTime_ = 0;
  uint64_t modificationTime_ = 0;
  uint64_t accessTime_ = 0;
  std::unique_ptr<IDataRunList> runs_;
  uint16_t nameLength_ = 0;
  uint16_t attributes_ = 0;
  uint16_t state_ = 0;
  uint8_t checkState_ = kUnchecked;
  uint8_t mark_ = 0;
};

// Properties of the folders the program makes itself ("Root" and the like).
class CMyFileProperties : public CStoredFileProperties {
 public:
  static constexpr uint32_t kNameCapacity = 260;  // characters, terminator included

  CMyFileProperties() : CStoredFileProperties(u"", kAttrDirectory) {}
  explicit CMyFileProperties(std::u16string_view name, uint16_t attributes = kAttrDirectory, uint16_t state = 0)
      : CStoredFileProperties(name.substr(0, kNameCapacity - 1), attributes, state) {}

  // Longer names are cut to kNameCapacity - 1 characters.
  void SetName(std::u16string_view name) { SetNameText(name.substr(0, kNameCapacity - 1)); }
  uint32_t GetValidMask() const override { return validMask_; }
  void SetValidMask(uint32_t mask) { validMask_ = mask; }

 private:
  uint32_t validMask_ = kValidFileSystemEntry;
};

}  // namespace zida
