// The destination failing under the writer: full part way through, removed
// or unmounted while files are written. Files that fail are counted, never
// left behind half written, and never reported as saved.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"
#include "catalogue/RecoveryWriter.h"
#include "fixtures/FatImage.h"
#include "storage/MemoryStorageDev.h"
#include "fixtures/TestSupport.h"
#include "fixtures/TmpfsMount.h"

namespace zida {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TmpfsMount;

// Files laid one after another on a memory disk, each in one run, below
// volume folders of one sector per cluster.
class Source {
 public:
  Source() : dev_(8192) {}

  std::unique_ptr<CFileSystemNode> Volume(const std::u16string& name) {
    auto volume = std::make_unique<CFileSystemNode>();
    auto props = std::make_unique<CMyFileProperties>(name);
    props->SetCheckState(kChecked);
    volume->SetProperties(std::move(props));
    volume->SetVolumeLocation(0, 1);
    return volume;
  }

  // A checked file of `size` pattern bytes; its bytes are returned.
  std::string AddFile(CFileNode& folder, const std::u16string& name, size_t size) {
    const std::string bytes = test::FatImage::Bytes(size, static_cast<uint32_t>(next_));
    dev_.Write(next_, bytes.data(), bytes.size());
    auto runs = std::make_unique<CFATDataRunList>();
    const uint64_t sectors = (size + 511) / 512;
    runs->PushRun({next_, sectors});
    next_ += sectors;
    auto props = std::make_unique<CStoredFileProperties>(name);
    props->SetSize(size);
    props->SetDataRunList(std::move(runs));
    props->SetCheckState(kChecked);
    auto* node = new CFileNode;
    node->SetProperties(std::move(props));
    folder.AppendChild(node);
    return bytes;
  }

  CMemoryStorageDev& dev() { return dev_; }

 private:
  CMemoryStorageDev dev_;
  uint64_t next_ = 1;
};

// What the progress window would show, and a hook into the run.
struct Progress : IFileRecoverCallback {
  int BeginRecovery(uint32_t, uint64_t) override { return 0; }
  int FileDone(uint32_t n) override {
    files += n;
    return 0;
  }
  int AddBytes(uint64_t n) override {
    saved += n;
    if (onBytes) onBytes(files);
    return 0;
  }
  int SubtractBytes(uint32_t n) override {
    saved -= n;
    return 0;
  }
  int BeginFile(std::u16string_view) override { return 0; }
  int Poll() override { return 0; }

  uint64_t files = 0;
  uint64_t saved = 0;
  std::function<void(uint64_t filesDone)> onBytes;
};

// Regular files below `root`, by path from there.
std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).string());
  return files;
}

// The space runs out on the third file: it fails and goes, which leaves room
// for the fourth; the others arrive whole and the progress counts only them.
TEST(DestinationFaults, FullDestinationFailsTheFileThatDoesNotFitAndGoesOn) {
  TempDir dir;
  TmpfsMount mount(dir.path(), "size=256k");
  if (!mount.ok()) GTEST_SKIP() << mount.error();
  Source source;
  auto volume = source.Volume(u"1 FAT32");
  const std::string a = source.AddFile(*volume, u"a.bin", 90000);
  const std::string b = source.AddFile(*volume, u"b.bin", 90000);
  source.AddFile(*volume, u"c.bin", 150000);
  const std::string d = source.AddFile(*volume, u"d.bin", 30000);

  Progress progress;
  RecoverySummary summary;
  std::string out;
  ASSERT_EQ(RecoverVolume(source.dev(), dir.path(), *volume, &progress, &out, &summary), kRecoverWritten);
  EXPECT_EQ(summary.filesWritten, 3u);
  EXPECT_EQ(summary.filesFailed, 1u);
  EXPECT_EQ(summary.bytesWritten, a.size() + b.size() + d.size());
  EXPECT_EQ(progress.files, 3u);
  EXPECT_EQ(progress.saved, summary.bytesWritten);
  EXPECT_TRUE(test::ReadFile(out + "a.bin") == a);
  EXPECT_TRUE(test::ReadFile(out + "b.bin") == b);
  EXPECT_TRUE(test::ReadFile(out + "d.bin") == d);
  EXPECT_FALSE(fs::exists(out + "c.bin")) << "the unfinished file was left behind";
}

// The destination goes away while the second file is being written. Writes
// into a removed folder or a detached mount succeed and are lost at the
// close, so only the destination's path tells. A later volume into a removed
// destination counts its files as failed too.
TEST(DestinationFaults, VanishingDestinationFailsEveryFileFromThereOn) {
  struct Case {
    const char* name;
    bool mounted;
    std::function<void(const std::string& dest, TmpfsMount* mount)> vanish;
  } cases[] = {
      {"removed", false, [](const std::string& dest, TmpfsMount*) { fs::remove_all(dest); }},
      {"unmounted", true, [](const std::string&, TmpfsMount* mount) { ASSERT_TRUE(mount->Detach()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string dest = dir.File("dest");
    fs::create_directory(dest);
    std::unique_ptr<TmpfsMount> mount;
    if (c.mounted) {
      mount = std::make_unique<TmpfsMount>(dest, "size=4m");
      if (!mount->ok()) {
        std::printf("[  SKIPPED ] %s: %s\n", c.name, mount->error().c_str());
        continue;
      }
    }
    Source source;
    auto first = source.Volume(u"1 NTFS");
    auto second = source.Volume(u"2 FAT32");
    const std::string saved = source.AddFile(*first, u"one.bin", 20000);
    source.AddFile(*first, u"two.bin", 400000);
    source.AddFile(*first, u"three.bin", 1000);
    source.AddFile(*second, u"four.bin", 1000);

    Progress progress;
    bool vanished = false;
    progress.onBytes = [&](uint64_t filesDone) {
      if (filesDone == 1 && !vanished) {
        vanished = true;
        c.vanish(dest, mount.get());
      }
    };
    RecoverySummary summary;
    std::string out;
    ASSERT_EQ(RecoverVolume(source.dev(), dest, *first, &progress, &out, &summary), kRecoverWritten);
    ASSERT_TRUE(vanished);
    // A detached mount leaves the folder under it, which a caller must not
    // take for the destination (the command line checks); a removed one is
    // simply not there.
    if (!c.mounted) {
      ASSERT_EQ(RecoverVolume(source.dev(), dest, *second, &progress, nullptr, &summary), kRecoverWritten);
    }
    EXPECT_EQ(summary.filesWritten, 1u);
    EXPECT_EQ(summary.filesFailed, c.mounted ? 2u : 3u);
    EXPECT_EQ(summary.bytesWritten, saved.size());
    EXPECT_EQ(progress.files, 1u);
    EXPECT_EQ(progress.saved, saved.size());
    // Nothing was made again where the destination was, or beside it.
    if (c.mounted) {
      EXPECT_TRUE(FilesBelow(dest).empty()) << "written into the folder under the mount";
    } else {
      EXPECT_FALSE(fs::exists(dest));
    }
    EXPECT_EQ(FilesBelow(dir.path()).size(), 0u);
  }
}

}  // namespace
}  // namespace zida
