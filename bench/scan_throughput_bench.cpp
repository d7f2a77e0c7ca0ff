// Throughput of the one-pass scan (read-ahead cache + orchestrator) with
// controllers that do nothing, against reading the same page-cached file
// sequentially like cat does. The scan's machinery should cost little: the
// ScanVsPlainRead benchmark reports both rates and their ratio from
// alternating passes in one run.
//
// The image is $ZIDA_BENCH_IMAGE when set (read only), else a file of
// $ZIDA_BENCH_MIB MiB (default 1024) written once under $TMPDIR and removed
// at exit. Run a Release build.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/FileNode.h"
#include "catalogue/SearchController.h"
#include "scan/IntelligentSearchController.h"
#include "storage/ImageFileDev.h"
#include "storage/StorageDevCache.h"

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
      path = std::string(tmp && *tmp ? tmp : "/tmp") + "/zida_scan_bench_" + std::to_string(::getpid()) + ".img";
      const char* mib = std::getenv("ZIDA_BENCH_MIB");
      const uint64_t size = (mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) return;
      // Real, non-zero data, so that every page is in the page cache.
      std::vector<uint8_t> chunk(1 << 20);
      uint64_t x = 0x9E3779B97F4A7C15ull;
      for (auto& b : chunk) b = static_cast<uint8_t>((x = x * 6364136223846793005ull + 1442695040888963407ull) >> 56);
      for (uint64_t done = 0; done < size; done += chunk.size()) {
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
      }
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

// cat-like: one sequential read() loop; 128 KiB is what cat asks for.
uint64_t PlainRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<uint8_t> buffer(128 << 10);
  uint64_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<uint64_t>(n);
  ::close(fd);
  return total;
}

uint64_t Scan(const std::string& path) {
  CImageFileDev device(path);
  if (!device.IsOpen()) return 0;
  NullController fat, ntfs, raw;
  CIntelligentSearchController scan(&device);
  scan.AddController(&fat);
  scan.AddController(&ntfs);
  scan.AddController(&raw);
  scan.RunScan(nullptr);
  return device.GetSectorCount() * 512;
}

void BM_PlainRead(benchmark::State& state) {
  Image& image = TheImage();
  PlainRead(image.path);  // warm the page cache
  for (auto _ : state) benchmark::DoNotOptimize(PlainRead(image.path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.bytes));
}

void BM_Scan(benchmark::State& state) {
  Image& image = TheImage();
  PlainRead(image.path);
  for (auto _ : state) benchmark::DoNotOptimize(Scan(image.path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.bytes));
}

// Alternating passes, so both see the same machine state; the counters are
// the rates in GB/s and scan / plain.
void BM_ScanVsPlainRead(benchmark::State& state) {
  Image& image = TheImage();
  PlainRead(image.path);
  double plainSeconds = 0, scanSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(PlainRead(image.path));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Scan(image.path));
    auto t2 = std::chrono::steady_clock::now();
    plainSeconds += std::chrono::duration<double>(t1 - t0).count();
    scanSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double bytes = static_cast<double>(image.bytes) * static_cast<double>(state.iterations());
  state.counters["plain_GBps"] = bytes / plainSeconds / 1e9;
  state.counters["scan_GBps"] = bytes / scanSeconds / 1e9;
  state.counters["scan_over_plain"] = plainSeconds / scanSeconds;
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanVsPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
