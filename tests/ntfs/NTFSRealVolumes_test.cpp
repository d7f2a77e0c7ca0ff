// NTFS volumes as Linux, 4Kn disks and Windows make them, built at test time
// with mkntfs and ntfs-3g and recovered with zida-cli: every file must come
// back byte-exact at its path.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Types.h"
#include "fixtures/NtfsImage.h"
#include "fixtures/TestSupport.h"
#include "formats/NTFSStructures.h"

namespace zida {
namespace {

namespace fs = std::filesystem;
using test::NtfsVolumeImage;
using test::PatternBytes;

// What must come back, by path below the volume folder, and what may come
// back besides (deleted files whose clusters were taken again).
struct Want {
  std::map<std::string, std::string> files;
  std::set<std::string> mayAppear;
  std::string& operator[](const std::string& path) { return files[path]; }
};

struct VolumeCase {
  const char* what;
  uint32_t clusterBytes;
  std::vector<std::string> mkntfsArgs;
  uint64_t volumeBytes;
  // Fills the mounted volume and names what must come back.
  std::function<void(NtfsVolumeImage&, Want&)> fill;
  // Works on the unmounted image before the scan (may be null).
  std::function<void(const std::string& image)> after;
};

void Put(NtfsVolumeImage& v, Want& want, const std::string& path, const std::string& bytes) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) ASSERT_TRUE(v.MakeDirs(path.substr(0, slash)));
  ASSERT_TRUE(v.Write(path, bytes)) << v.error();
  want[path] = bytes;
}

// A few kinds of file on every volume: resident, one run, several runs.
void Common(NtfsVolumeImage& v, Want& want) {
  Put(v, want, "tiny.txt", "resident bytes\n");
  Put(v, want, "docs/report.bin", PatternBytes(70000, 1));
  ASSERT_TRUE(v.WriteBackwards("docs/pieces.bin", PatternBytes(300000, 2), 8192)) << v.error();
  want["docs/pieces.bin"] = PatternBytes(300000, 2);
}

const VolumeCase kCases[] = {
    {"names Linux writes", 4096, {}, 24 << 20,
     [](NtfsVolumeImage& v, Want& want) {
       Common(v, want);
       for (const char* name : {"Image::ExifTool::GPS.3pm.gz", "what?.txt", "star*.c", "say \"hi\"", "<tag>",
                                "pipe|name", "back\\slash", "all :?*\"<>|\\ of them"})
         Put(v, want, std::string("perl/") + name, PatternBytes(3000, 3) + name);
       // A folder deleted last, its files deleted with it, comes back whole.
       Put(v, want, "old/Pod::Usage.3pm", PatternBytes(9000, 4));
       Put(v, want, "old/keep:me.txt", "small and resident");
       ::sync();
       ASSERT_TRUE(v.Remove("old"));
     },
     nullptr},
    {"4096-byte sectors", 4096, {"-s", "4096"}, 32 << 20, [](NtfsVolumeImage& v, Want& want) { Common(v, want); },
     nullptr},
    {"128 KiB clusters", 131072, {}, 64 << 20, [](NtfsVolumeImage& v, Want& want) { Common(v, want); }, nullptr},
    {"2 MiB clusters", 2097152, {}, 96 << 20, [](NtfsVolumeImage& v, Want& want) { Common(v, want); }, nullptr},
    {"hard links", 4096, {}, 24 << 20,
     [](NtfsVolumeImage& v, Want& want) {
       Common(v, want);
       Put(v, want, "a/shared.bin", PatternBytes(20000, 5));
       Put(v, want, "a/small.txt", "linked and resident");
       ASSERT_TRUE(v.MakeDirs("b/c"));
       const std::string m = v.mountPoint();
       for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                {"a/shared.bin", "b/shared link.bin"}, {"a/shared.bin", "b/c/third.bin"},
                {"a/shared.bin", "a/same folder.bin"}, {"a/small.txt", "b/small.txt"}}) {
         ASSERT_EQ(::link((m + "/" + from).c_str(), (m + "/" + to).c_str()), 0) << to;
         want[to] = want[from];
       }
     },
     nullptr},
    {"preallocated past the written bytes", 4096, {}, 24 << 20,
     [](NtfsVolumeImage& v, Want& want) {
       Common(v, want);
       // Clusters that held other bytes, freed for the preallocation to take.
       ASSERT_TRUE(v.Write("old.bin", PatternBytes(400000, 6)));
       ::sync();
       ASSERT_TRUE(v.Remove("old.bin"));
       want.mayAppear.insert("old.bin");
       ASSERT_TRUE(v.Write("pre.bin", PatternBytes(5000, 7)));
       want["pre.bin"] = PatternBytes(5000, 7) + std::string(300000 - 5000, '\0');
     },
     [](const std::string& image) {
       // The file grows to 300000 bytes of which 5000 are initialized.
       const auto r = test::RunCommand({"ntfsfallocate", "-l", "300000", image, "/pre.bin"});
       ASSERT_EQ(r.status, 0) << r.err;
     }},
    {"stale record copies before the live MFT", 4096, {}, 24 << 20,
     [](NtfsVolumeImage& v, Want& want) {
       Common(v, want);
       Put(v, want, "live/inside.txt", PatternBytes(6000, 8));
     },
     [](const std::string& image) {
       // Copies of MFT records lie elsewhere (shadow-copy stores): an exact
       // one of a live folder, and an older one of it under another name,
       // both met before the live MFT (in the boot code sectors).
       std::string record;
       ASSERT_NE(test::FindNtfsRecord(image, u"live", record), 0u);
       ASSERT_TRUE(test::OverwriteAt(image, 4 * 512, record));
       std::string older = record;
       const size_t at = older.find(std::string("l\0i\0v\0e\0", 8));
       ASSERT_NE(at, std::string::npos);
       older.replace(at, 8, std::string("o\0l\0d\0!\0", 8));
       ASSERT_TRUE(test::OverwriteAt(image, 8 * 512, older));
     }},
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.what; }

class NtfsRealVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(NtfsRealVolume, EveryFileComesBackAtItsPath) {
  const VolumeCase& c = GetParam();
  const std::string missing = test::NtfsToolsMissing();
  if (!missing.empty()) GTEST_FAIL() << missing;
  test::TempDir dir;
  Want want;
  {
    NtfsVolumeImage v(dir.File("volume.img"), c.volumeBytes, c.clusterBytes, "Zida", c.mkntfsArgs);
    ASSERT_TRUE(v.ok()) << v.error();
    ASSERT_TRUE(v.Mount()) << v.error();
    c.fill(v, want);
    ASSERT_TRUE(v.Unmount()) << v.error();
  }
  if (HasFatalFailure()) return;
  if (c.after) c.after(dir.File("volume.img"));
  if (HasFatalFailure()) return;

  const auto r = test::RunCli(dir, {"recover", "volume.img", "--to", "out", "--no-raw"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const std::string root = dir.File("out/1 NTFS");
  std::map<std::string, std::string> got;
  bool lost = false;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (rel.starts_with("LostFiles")) lost = true;
    if (e.is_regular_file() && rel.find('$') == std::string::npos) got[rel] = test::ReadFile(e.path().string());
  }
  for (const auto& [path, bytes] : want.files) {
    ASSERT_TRUE(got.count(path)) << path << " is missing; " << r.out;
    EXPECT_TRUE(got[path] == bytes) << path << " differs (" << got[path].size() << " bytes)";
  }
  EXPECT_FALSE(lost) << "a volume whose records are all there has no lost files";
  for (const auto& [path, bytes] : got)
    EXPECT_TRUE(want.files.count(path) || want.mayAppear.count(path)) << path << " was not on the volume";
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsRealVolume, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<VolumeCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
}  // namespace zida
