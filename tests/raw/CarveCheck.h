#pragma once

// Files laid into a random disk at sector starts, carved through the real
// scan, and their type and size compared with what the carving rules give.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CarveSupport.h"

namespace zida::test {

constexpr uint32_t kNotRecognised = 0xFFFF;
// For samples cut short, whose size depends on the bytes after the cut.
constexpr uint64_t kAnySize = UINT64_MAX;

struct CarvedFile {
  std::string name;
  std::string bytes;
  uint32_t type;  // kNotRecognised: no analyser takes the first sector
  uint64_t size;  // 0: recognised but not sized
  std::string after;  // bytes right after the file, where the disk is random otherwise
  uint64_t sector = 0;
};

// Places every file a few random sectors after the one before, scans the
// disk with the chosen types (every type when none) and checks each file.
inline void CarveAndCheck(std::vector<CarvedFile> files, const std::vector<uint32_t>& chosen = {}) {
  RawScanSettings settings = DefaultRawScanSettings();
  if (!chosen.empty()) settings.chosenTypes = chosen;
  uint64_t sectors = 16;
  for (const CarvedFile& f : files) sectors += (f.bytes.size() + f.after.size() + 511) / 512 + 5;
  CarveDisk disk(sectors, 23);
  uint64_t s = 3;
  for (CarvedFile& f : files) {
    f.sector = s;
    disk.Place(s, f.bytes + f.after);
    s += (f.bytes.size() + f.after.size() + 511) / 512 + 5;
  }
  CRAWSearchController raw;
  CRawFileSet set(settings);
  Carve(disk.dev, raw, set);
  for (const CarvedFile& f : files) {
    SCOPED_TRACE(f.name);
    const CRawFileInfo* r = set.Find(f.sector);
    if (f.type == kNotRecognised) {
      EXPECT_EQ(r, nullptr) << "recognised as type " << (r ? r->typeId : 0);
      continue;
    }
    ASSERT_NE(r, nullptr) << "not recognised";
    EXPECT_EQ(r->typeId, f.type);
    if (f.size != kAnySize) {
      EXPECT_EQ(r->size, BoundedSize(f.size, disk.dev, f.sector)) << "the file holds " << f.bytes.size() << " bytes";
    }
  }
}

// A tool's output file, or empty (with a test failure) when it did not run.
inline std::string MakeWith(const TempDir& dir, const std::vector<std::string>& argv, const std::string& out) {
  const CommandResult r = RunCommand(argv);
  EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
  return ReadFile(dir.File(out));
}

inline std::string Sample(const std::string& relative) {
  const std::string bytes = ReadFile(SamplePath(relative));
  EXPECT_FALSE(bytes.empty()) << relative;
  return bytes;
}

}  // namespace zida::test
