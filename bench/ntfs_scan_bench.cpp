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

#include "BenchSupport.h"

namespace {

using namespace zida;
using bench::NullController;
using bench::PlainRead;

bench::BenchImage& TheImage() {
  static bench::BenchImage image("ntfs_bench", 2048);
  return image;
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
  bench::BenchImage& image = TheImage();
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
