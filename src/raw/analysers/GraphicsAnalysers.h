#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "raw/RawFileAnalyser.h"

namespace zida {

class RawByteReader;

// The analysers of photographs, bitmaps, icons, camera raw images, layered
// images and drawings. One source file per family.

class FileJPGAnalyser : public IRawFileAnalyser {
 public:
  FileJPGAnalyser() { typeId = 32; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;

 private:
  // What the searches for second pieces may still read in this scan (the
  // analyser lives for one scan): a disk full of pictures cut short by later
  // files costs a bounded extra, not a window per picture.
  uint64_t searchBytesLeft_ = uint64_t{4} << 30;
};

class FilePNGAnalyser : public IRawFileAnalyser {
 public:
  FilePNGAnalyser() { typeId = 46; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileGIFAnalyser : public IRawFileAnalyser {
 public:
  FileGIFAnalyser() { typeId = 27; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileBMPAnalyser : public IRawFileAnalyser {
 public:
  FileBMPAnalyser() { typeId = 8; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

// Icons (type 31) and cursors (type 17).
class FileICOAnalyser : public IRawFileAnalyser {
 public:
  FileICOAnalyser() { typeId = 31; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

class FileTIFAnalyser : public IRawFileAnalyser {
 public:
  FileTIFAnalyser() { typeId = 59; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

// Camera raw images built on little-endian TIFF: CR2 (69), DNG (70), ARW (71)
// and SR2 (72), one instance per id.
class TiffFiles : public IRawFileAnalyser {
 public:
  explicit TiffFiles(uint32_t ownId) { typeId = static_cast<int>(ownId); }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;

  // Looks for `tag` in the first directory of the TIFF held by `buffer`, then
  // in its Exif directory, then in the next directory, as far as they lie in
  // the buffer. The answer is the entry's value: a position from the file's start.
  static std::optional<uint32_t> FindTag(const uint8_t* buffer, size_t length, uint16_t tag);
};

class FilePSDAnalyser : public IRawFileAnalyser {
 public:
  FilePSDAnalyser() { typeId = 49; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileCRWAnalyser : public IRawFileAnalyser {
 public:
  FileCRWAnalyser() { typeId = 15; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileEMFAnalyser : public IRawFileAnalyser {
 public:
  FileEMFAnalyser() { typeId = 23; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

class FileEPSAnalyser : public IRawFileAnalyser {
 public:
  FileEPSAnalyser() { typeId = 24; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

class FileFH11Analyser : public IRawFileAnalyser {
 public:
  FileFH11Analyser() { typeId = 26; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileDXFAnalyser : public IRawFileAnalyser {
 public:
  FileDXFAnalyser() { typeId = 22; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileDWGAnalyser : public IRawFileAnalyser {
 public:
  FileDWGAnalyser() { typeId = 21; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileAnalyser_dpx : public IRawFileAnalyser {
 public:
  FileAnalyser_dpx() { typeId = 83; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

}  // namespace zida
