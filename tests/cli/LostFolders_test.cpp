// An NTFS volume whose folder records are gone (the start of its MFT
// overwritten, or a FAT32 or exFAT volume made over it) still has the index
// entries that name its folders: zida-cli recover must put the files whose
// own records survive back at their full original paths.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/NtfsImage.h"
#include "fixtures/TestSupport.h"

namespace zida {
namespace {

namespace fs = std::filesystem;
using test::RunCli;
using test::TempDir;

struct VolumeFile {
  std::string path;
  std::string bytes;
  uint64_t record = 0;  // its MFT record, as ntfs-3g numbers inodes
};

class LostFolders : public ::testing::Test {
 protected:
  static constexpr uint64_t kVolumeBytes = 64ull << 20;
  static constexpr uint64_t kMftOffset = 4 * 4096;  // where mkntfs puts the MFT with 4 KiB clusters
  static constexpr int kFolders = 256, kFilesPerFolder = 4;

  static void SetUpTestSuite() {
    dir_ = new TempDir();
    files_ = new std::vector<VolumeFile>();
    if (const std::string missing = test::NtfsToolsMissing(); !missing.empty()) {
      problem_ = missing;
      return;
    }
    test::NtfsVolumeImage v(dir_->File("volume.img"), kVolumeBytes);
    if (!v.ok() || !v.Mount()) {
      problem_ = "could not make or mount the volume: " + v.error();
      return;
    }
    // The folders first, so their records are the first to go, as in a
    // profile's cache: "Cache" in the root and "00" ... "ff" in it.
    char name[8];
    for (int i = 0; i < kFolders; ++i) {
      std::snprintf(name, sizeof name, "%02x", i);
      if (!v.MakeDirs("Cache/" + std::string(name))) problem_ = v.error();
    }
    if (!v.MakeDirs("docs/a/b") || !v.MakeDirs("pad")) problem_ = v.error();
    // Scratch files move the kept files' records past what a new file system
    // overwrites; they are deleted again, with their folder.
    for (int i = 0; i < 2500 && problem_.empty(); ++i)
      if (!v.Write("pad/p" + std::to_string(i), "")) problem_ = v.error();
    auto put = [&](const std::string& path, size_t size) {
      const std::string bytes = test::PatternBytes(size, static_cast<uint32_t>(files_->size() + 1));
      if (!v.Write(path, bytes)) {
        problem_ = v.error();
        return;
      }
      struct stat st {};
      ::stat((v.mountPoint() + "/" + path).c_str(), &st);
      files_->push_back({path, bytes, static_cast<uint64_t>(st.st_ino)});
    };
    for (int i = 0; i < kFolders && problem_.empty(); ++i)
      for (int j = 0; j < kFilesPerFolder; ++j) {
        std::snprintf(name, sizeof name, "%02x", i);
        put("Cache/" + std::string(name) + "/entry_" + std::to_string(j), 1200 + 97 * j + i);
      }
    // "a" and "b" hold one entry each, kept in their parent's own record: with
    // those records gone nothing names "b", and its files stay in "LostFiles".
    for (int j = 0; j < 12 && problem_.empty(); ++j) put("docs/a/b/deep_" + std::to_string(j) + ".txt", 3000 + j);
    for (int j = 0; j < 12 && problem_.empty(); ++j) put("root_" + std::to_string(j) + ".dat", 5000 + j);
    if (problem_.empty() && !v.Remove("pad")) problem_ = v.error();
    if (!v.Unmount() && problem_.empty()) problem_ = v.error();
    image_ = new std::string(test::ReadFile(v.path()));
  }
  static void TearDownTestSuite() {
    delete image_;
    delete files_;
    delete dir_;
    image_ = nullptr;
    files_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(problem_, "") << "the volume was not made"; }

  // The record of `f` as the volume held it.
  static std::string RecordOf(const std::string& image, const VolumeFile& f) {
    return image.substr(kMftOffset + f.record * 1024, 1024);
  }

  // Damages a copy of the volume with `damage`, recovers it with zida-cli
  // and checks where the files whose records survived came back.
  void Check(const std::function<void(const std::string&)>& damage) {
    const std::string path = work_.File("damaged.img");
    test::WriteFile(path, *image_);
    damage(path);
    const std::string damaged = test::ReadFile(path);
    ASSERT_EQ(damaged.size(), image_->size());

    std::vector<const VolumeFile*> survivors;
    for (const VolumeFile& f : *files_) {
      // The record is where the fixture says, and it is this file's.
      const std::string record = RecordOf(*image_, f);
      ASSERT_EQ(record.compare(0, 4, "FILE"), 0) << f.path << " record " << f.record;
      uint32_t number = 0;
      for (int i = 0; i < 4; ++i) number |= uint32_t(uint8_t(record[44 + i])) << (8 * i);
      ASSERT_EQ(number, f.record) << f.path;
      if (RecordOf(damaged, f) == record) survivors.push_back(&f);
    }
    ASSERT_GT(survivors.size(), 1000u) << "the damage left too few records for the test to say anything";

    // The NTFS candidate at the volume's start, as the user picks it from
    // the scan (after a new file system it is not among the suggested ones).
    const auto scan = RunCli(work_, {"scan", "--json", path});
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(scan.out, m,
                                  std::regex("\"index\": ([0-9]+), \"file_system\": \"NTFS\", \"label\": \"[^\"]*\", "
                                             "\"start_lba\": 0,")))
        << scan.out;
    const auto r = RunCli(work_, {"recover", path, "--to", "out", "--partitions", m[1].str()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<fs::path> volumes;
    for (const auto& e : fs::directory_iterator(work_.File("out")))
      if (e.path().filename().string().ends_with(" NTFS")) volumes.push_back(e.path());
    ASSERT_EQ(volumes.size(), 1u) << r.err;

    std::map<std::string, const VolumeFile*> byPath;
    for (const VolumeFile& f : *files_) byPath[f.path] = &f;
    size_t atPath = 0;
    std::string missing;
    for (const VolumeFile* f : survivors) {
      const fs::path p = volumes.front() / f->path;
      if (fs::is_regular_file(p) && test::ReadFile(p.string()) == f->bytes) ++atPath;
      else if (missing.size() < 300) missing += " " + f->path;
    }
    // No file lands at a wrong place: whatever sits outside "LostFiles" and
    // "Raw Files" is a file of the volume, at its own path, with its bytes.
    size_t wrong = 0;
    for (const fs::path& v : volumes) {
      for (const auto& e : fs::recursive_directory_iterator(v)) {
        if (!e.is_regular_file() || e.file_size() == 0) continue;
        const std::string rel = fs::relative(e.path(), v).string();
        if (rel.starts_with("LostFiles/") || rel.starts_with("Raw Files/") || rel.find('$') != std::string::npos)
          continue;
        const auto it = byPath.find(rel);
        if (it == byPath.end() || test::ReadFile(e.path().string()) != it->second->bytes) {
          ADD_FAILURE() << "wrong place or bytes: " << rel;
          ++wrong;
        }
      }
    }
    const double share = 100.0 * static_cast<double>(atPath) / static_cast<double>(survivors.size());
    std::printf("%zu of %zu files with surviving records at their original paths (%.1f %%), %zu misplaced\n", atPath,
                survivors.size(), share, wrong);
    if (!missing.empty()) std::printf("not at their paths:%s\n", missing.c_str());
    EXPECT_GE(share, 95.0);
    EXPECT_EQ(wrong, 0u);
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::vector<VolumeFile>* files_ = nullptr;
  static inline std::string* image_ = nullptr;
  static inline std::string problem_;
  TempDir work_;
};

TEST_F(LostFolders, StartOfTheMftOverwritten) {
  Check([](const std::string& path) {
    // The system files, the folders and the first scratch files: the first 1,100 records.
    ASSERT_TRUE(test::OverwriteAt(path, kMftOffset, std::string(1100 * 1024, '\0')));
  });
}

TEST_F(LostFolders, Fat32MadeOverTheVolume) {
  if (!test::HaveTool("mkfs.fat")) GTEST_FAIL() << "mkfs.fat (dosfstools) is not installed";
  Check([](const std::string& path) {
    const auto made = test::RunCommand({"mkfs.fat", "-F", "32", path});
    ASSERT_EQ(made.status, 0) << made.err;
  });
}

TEST_F(LostFolders, ExfatMadeOverTheVolume) {
  if (!test::HaveTool("mkfs.exfat")) GTEST_FAIL() << "mkfs.exfat (exfatprogs) is not installed";
  Check([](const std::string& path) {
    const auto made = test::RunCommand({"mkfs.exfat", path});
    ASSERT_EQ(made.status, 0) << made.err;
  });
}

}  // namespace
}  // namespace zida
