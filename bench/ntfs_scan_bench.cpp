// Cost of the NTFS controller on the scan's per-sector path: a whole scan
// with the NTFS controller alone against the same scan with a controller
// that does nothing and against a cat-like read, in alternating passes. The
// counters give GB/s of each and ntfs_over_plain (the target is above 0.5).
//
// The image is $ZIDA_BENCH_IMAGE when set (read only; use a real NTFS volume
// or disk to see records, index blocks and the like), else $ZIDA_BENCH_MIB
// MiB (default 2048) of pseudo-random bytes written once under $TMPDIR and
// removed at exit. Run a Release build; the image should fit in the page cache.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/FileNode.h"
#include "catalogue/SearchController.h"
#include "ntfs/NTFSSearchController.h"
#include "scan/IntelligentSearchController.h"
#include "storage/ImageFileDev.h"

namespace {

using namespace zida;

class NullController : public IFileSystemSearchController {
 public:
  void SetDevice(IStorageDev*) override {}
  void SetChunkSectors(uint32_t) override {}
  int SearchSectors(uint64_t, uint64_t, ScanStatistics&) override { return 1; }
  void GetFoundPartitions(std::vector<CSearchedPartitionInfo*>&) override {}
  void SetRawFileSet(CRawFileSet*) override {}
  int GetKind() override { return kControllerRaw; }
  std::unique_ptr<CFileNode> BuildDirectoryTree(CSearchedPartitionInfo*, IStorageDev*, uint32_t, uint32_t, uint32_t,
                                                IDIRBuildCallback*) override {
    return {};
  }
};

struct Image {
  std::string path;
  uint64_t bytes = 0;
  bool owned = false;

  Image() {
    if (const char* given = std::getenv("ZIDA_BENCH_IMAGE"); given && *given) {
      path = given;
    } else {
      const char* tmp = std::getenv("TMPDIR");
      path = std::string(tmp && *tmp ? tmp : "/tmp") + "/zida_ntfs_bench_" + std::to_string(::getpid()) + ".img";
      const char* mib = std::getenv("ZIDA_BENCH_MIB");
      const uint64_t size = (mib ? std::strtoull(mib, nullptr, 10) : 2048) << 20;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) return;
      std::vector<uint8_t> chunk(1 << 20);
      uint64_t x = 0x9E3779B97F4A7C15ull;
      for (auto& b : chunk) b = static_cast<uint8_t>((x = x * 6364136223846793005ull + 1442695040888963407ull) >> 56);
      for (uint64_t done = 0; done < size; done += chunk.size())
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
      ::close(fd);
      owned = true;
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
      bytes = static_cast<uint64_t>(::lseek(fd, 0, SEEK_END));
      ::close(fd);
    }
  }
  ~Image() {
    if (owned) ::unlink(path.c_str());
  }
};

Image& TheImage() {
  static Image image;
  return image;
}

uint64_t PlainRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<uint8_t> buffer(128 << 10);
  uint64_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<uint64_t>(n);
  ::close(fd);
  return total;
}

// Candidates found, so that the work cannot be optimised away.
size_t Scan(const std::string& path, bool ntfs) {
  CImageFileDev device(path);
  if (!device.IsOpen()) return 0;
  SearchControllerList controllers;
  if (ntfs) controllers.push_back(std::make_unique<CNTFSSearchController>());
  else controllers.push_back(std::make_unique<NullController>());
  SearchedPartitionList found;
  ScanDevice(&device, controllers, found, nullptr);
  return found.size();
}

void BM_NtfsScanVsBaseline(benchmark::State& state) {
  Image& image = TheImage();
  PlainRead(image.path);  // warm the page cache
  double plain = 0, null = 0, ntfs = 0;
  size_t candidates = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(PlainRead(image.path));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Scan(image.path, false));
    auto t2 = std::chrono::steady_clock::now();
    candidates = Scan(image.path, true);
    auto t3 = std::chrono::steady_clock::now();
    plain += std::chrono::duration<double>(t1 - t0).count();
    null += std::chrono::duration<double>(t2 - t1).count();
    ntfs += std::chrono::duration<double>(t3 - t2).count();
  }
  const double bytes = static_cast<double>(image.bytes) * static_cast<double>(state.iterations());
  state.counters["plain_GBps"] = bytes / plain / 1e9;
  state.counters["null_scan_GBps"] = bytes / null / 1e9;
  state.counters["ntfs_scan_GBps"] = bytes / ntfs / 1e9;
  state.counters["ntfs_over_plain"] = plain / ntfs;
  state.counters["ntfs_over_null"] = null / ntfs;
  state.counters["candidates"] = static_cast<double>(candidates);
}

BENCHMARK(BM_NtfsScanVsBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
