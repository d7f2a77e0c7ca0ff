/*
 * Declares the audio and video analysers; each is an IRawFileAnalyser that sets its default type
 * id in its constructor. Where their code is shown, RegisterSignatures adds the signature keys and
 * Recognize checks the first 512-byte sector and writes record.typeId. DetermineSize then reads
 * from the device to set record.size, returning 0 when it cannot. The RIFF, AU and FLP analysers
 * declare no DetermineSize of their own.
 */
#pragma once

#include <cstdint>

#include "raw/RawFileAnalyser.h"

namespace zida {

// The analysers of audio and video files. One source file per family.

// ISO media files of the MP4 brands; the box walk is shared with 3GP.
class FileMP4Analyser : public IRawFileAnalyser {
 public:
  FileMP4Analyser() { typeId = 41; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class File3GPAnalyser : public IRawFileAnalyser {
 public:
  File3GPAnalyser() { typeId = 1; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

// QuickTime movies.
class FileMOVAnalyser : public IRawFileAnalyser {
 public:
  FileMOVAnalyser() { typeId = 39; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

// RIFF containers, typed by their form (WAVE, AVI, Corel drawings, ...). The
// factory creates one per chosen RIFF type; the first one takes every file.
class FileRIFFAnalyser : public IRawFileAnalyser {
 public:
  FileRIFFAnalyser() { typeId = 54; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

class FileASFAnalyser : public IRawFileAnalyser {
 public:
  FileASFAnalyser() { typeId = 5; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

// MP3 files that begin with an ID3v2.3 tag.
class FileMP3Analyser : public IRawFileAnalyser {
 public:
  // Recognize takes any sector starting with "ID3". DetermineSize accepts tag versions 2 to 4,
  // skips up to 512 zero padding bytes, and follows the frames of the first frame's stream.
  FileMP3Analyser() { typeId = 40; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileMIDAnalyser : public IRawFileAnalyser {
 public:
  // Recognize also requires a format field of at most 2 and a nonzero track-count field. The size
  // ends after the last consecutive MTrk chunk.
  FileMIDAnalyser() { typeId = 35; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileAUAnalyser : public IRawFileAnalyser {
 public:
  FileAUAnalyser() { typeId = 6; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

// Flash movies: plain (FWS), zlib- (CWS) or LZMA-compressed (ZWS).
class FileSWFAnalyser : public IRawFileAnalyser {
 public:
  FileSWFAnalyser() { typeId = 57; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileAnalyser_flv : public IRawFileAnalyser {
 public:
  FileAnalyser_flv() { typeId = 73; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

// Matroska (77), WebM (78) and other EBML documents (79).
class FileAnalyser_mkv : public IRawFileAnalyser {
 public:
  // 77 is only the starting kind: DetermineSize retypes the record by its EBML DocType and sizes
  // only files whose segment size is known.
  FileAnalyser_mkv() { typeId = 77; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

// Ogg audio (74) and video (75, 76).
class FileAnalyser_ogg : public IRawFileAnalyser {
 public:
  // Recognize requires the first page to carry the beginning-of-stream flag, and picks 75 or 76
  // when a Theora header appears at offset 28 or 120.
  FileAnalyser_ogg() { typeId = 74; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileAnalyser_amr : public IRawFileAnalyser {
 public:
  FileAnalyser_amr() { typeId = 81; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileAnalyser_mlv : public IRawFileAnalyser {
 public:
  // Recognize requires a header block of at least 52 bytes and a file number below the file count,
  // or both zero. The size is the sum of the block sizes.
  FileAnalyser_mlv() { typeId = 80; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  int DetermineSize(CRawFileInfo& record, IStorageDev* device) override;
};

class FileAnalyser_flp : public IRawFileAnalyser {
 public:
  FileAnalyser_flp() { typeId = 84; }
  void RegisterSignatures(SignatureTable& table) override;
  int Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

}  // namespace zida
