/*
 * Declares the document, archive, mail and database analysers. Each class fixes its type id in its
 * constructor and overrides RegisterSignatures and Recognize. Only those that must read past the
 * first sector add DetermineSize. Those without it, such as the CAB, CHM and DBX analysers, set
 * record.size inside Recognize from the sector alone. Recognize and DetermineSize return 0 to
 * refuse and 1 to accept.
 */
#pragma once

#include <cstdint>

#include "raw/RawFileAnalyser.h"

namespace zida {

// The analysers of documents, archives, mail folders and databases. One
// source file per family.

// Compound documents: the size from the allocation table, the kind (Word,
// Excel, PowerPoint, Visio, ...) from the names of the first directory entries.
class FileOLEAnalyser : public IRawFileAnalyser {
 public:
  FileOLEAnalyser() { typeId = 43; }
  // RegisterSignatures adds the keys that sectors are matched against. Recognize then checks a
  // matching sector and writes record.typeId. DetermineSize reads the device from
  // record.startSector and writes record.size.
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

// Word documents older than the compound format.
class FileLowDocAnalyser : public IRawFileAnalyser {
 public:
  FileLowDocAnalyser() { typeId = 20; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

// PDF (type 45) and Illustrator files inside it (type 4).
class FilePDFAnalyser : public IRawFileAnalyser {
 public:
  FilePDFAnalyser() { typeId = 45; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileRTFAnalyser : public IRawFileAnalyser {
 public:
  FileRTFAnalyser() { typeId = 55; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

// Compiled help.
class FileCHMAnalyser : public IRawFileAnalyser {
 public:
  // The constructor id matches the 11 that Recognize writes to the record.
  FileCHMAnalyser() { typeId = 11; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

class FileHTMAnalyser : public IRawFileAnalyser {
 public:
  FileHTMAnalyser() { typeId = 30; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

// HTML saved as UTF-16 with a byte-order mark.
class FileUnicodeHTMAnalyser : public IRawFileAnalyser {
 public:
  // Shares id 30 with FileHTMAnalyser, so pages in either encoding are recorded as one type.
  FileUnicodeHTMAnalyser() { typeId = 30; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileONEAnalyser : public IRawFileAnalyser {
 public:
  FileONEAnalyser() { typeId = 44; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

class FileAnalyser_djv : public IRawFileAnalyser {
 public:
  // Recognize copies this id into the record. DetermineSize adds 12 to the big-endian FORM length
  // at byte 8 and refuses lengths under 12 or above 0x1F400000.
  FileAnalyser_djv() { typeId = 82; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileZIPAnalyser : public IRawFileAnalyser {
 public:
  FileZIPAnalyser() { typeId = 67; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class File7zAnalyser : public IRawFileAnalyser {
 public:
  File7zAnalyser() { typeId = 68; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileRARAnalyser : public IRawFileAnalyser {
 public:
  FileRARAnalyser() { typeId = 53; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileCABAnalyser : public IRawFileAnalyser {
 public:
  // Has no DetermineSize: Recognize takes the size from the header's 32-bit total at offset 8.
  FileCABAnalyser() { typeId = 9; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

class FileGZAnalyser : public IRawFileAnalyser {
 public:
  FileGZAnalyser() { typeId = 28; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

// Its key, "ustar" at 257, is the one unkeyed signature: it is asked about
// every sector that no keyed entry took.
class FileTARAnalyser : public IRawFileAnalyser {
 public:
  FileTARAnalyser() { typeId = 58; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FilePSTAnalyser : public IRawFileAnalyser {
 public:
  FilePSTAnalyser() { typeId = 51; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

class FileDBXAnalyser : public IRawFileAnalyser {
 public:
  // Has no DetermineSize: Recognize takes the size from offset 124 of the first sector.
  FileDBXAnalyser() { typeId = 18; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

class FileMDBAnalyser : public IRawFileAnalyser {
 public:
  FileMDBAnalyser() { typeId = 36; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

}  // namespace zida
