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

#include "BenchSupport.h"

namespace {

using namespace zida;
using bench::NullController;
using bench::PlainRead;

bench::BenchImage& TheImage() {
  static bench::BenchImage image("scan_bench", 1024);
  return image;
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
  bench::BenchImage& image = TheImage();
  PlainRead(image.path);  // warm the page cache
  for (auto _ : state) benchmark::DoNotOptimize(PlainRead(image.path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.bytes));
}

void BM_Scan(benchmark::State& state) {
  bench::BenchImage& image = TheImage();
  PlainRead(image.path);
  for (auto _ : state) benchmark::DoNotOptimize(Scan(image.path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.bytes));
}

// Alternating passes, so both see the same machine state; the counters are
// the rates in GB/s and scan / plain.
void BM_ScanVsPlainRead(benchmark::State& state) {
  bench::BenchImage& image = TheImage();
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
