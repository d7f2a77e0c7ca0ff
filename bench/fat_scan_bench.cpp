// The FAT controller's share of a whole-device scan: the one-pass scan with
// the FAT controller against the same scan with controllers that do nothing,
// and both against reading the file like cat does. Also the controller's own
// examination rate on sectors already in memory.
//
// The image is $ZIDA_BENCH_IMAGE when set (read only), else a file of
// $ZIDA_BENCH_MIB MiB (default 512) written once under $TMPDIR and removed at
// exit: pseudo-random bytes with a directory cluster (a "." sector and full
// directory sectors) every 64 KiB, so the directory tests and the index run
// as they would on a full FAT volume. Run a Release build.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/FileNode.h"
#include "catalogue/SearchController.h"
#include "fat/FATSearchController.h"
#include "scan/IntelligentSearchController.h"
#include "catalogue/ScanStatistics.h"
#include "storage/ImageFileDev.h"

#include "BenchSupport.h"

namespace {

using namespace zida;
using bench::NullController;
using bench::PlainRead;

void PutEntry(uint8_t* r, const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size) {
  std::memcpy(r, name11, 11);
  r[11] = attributes;
  const uint16_t date = (45 << 9) | (1 << 5) | 1;
  r[16] = r[18] = r[24] = date & 0xFF;
  r[17] = r[19] = r[25] = date >> 8;
  r[20] = (cluster >> 16) & 0xFF;
  r[21] = cluster >> 24;
  r[26] = cluster & 0xFF;
  r[27] = (cluster >> 8) & 0xFF;
  std::memcpy(r + 28, &size, 4);
}

bench::BenchImage& TheImage() {
  // One 8-sector directory cluster per 64 KiB: its "." sector, then 7 full sectors.
  static bench::BenchImage image("fat_bench", 512, [](std::vector<uint8_t>& chunk, uint64_t offset) {
    for (size_t at = 0; at < chunk.size(); at += 64 << 10) {
      uint8_t* d = chunk.data() + at;
      std::memset(d, 0, 8 * 512);
      const uint32_t cluster = static_cast<uint32_t>((offset + at) / 4096 + 2);
      PutEntry(d, ".          ", 0x10, cluster, 0);
      PutEntry(d + 32, "..         ", 0x10, 0, 0);
      for (int e = 2; e < 8 * 16; ++e) PutEntry(d + e * 32, "FILE    JPG", 0x20, cluster + 1 + e, 1000 + e);
    }
  });
  return image;
}

// The scan with three controllers, the first being FAT or doing nothing.
uint64_t Scan(const std::string& path, bool withFat) {
  CImageFileDev device(path);
  if (!device.IsOpen()) return 0;
  CFATSearchController fat;
  NullController none, ntfs, raw;
  CIntelligentSearchController scan(&device);
  scan.AddController(withFat ? static_cast<IFileSystemSearchController*>(&fat) : &none);
  scan.AddController(&ntfs);
  scan.AddController(&raw);
  scan.RunScan(nullptr);
  std::vector<CSearchedPartitionInfo*> found;
  fat.GetFoundPartitions(found);
  for (auto* p : found) delete p;
  return device.GetSectorCount() * 512;
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall-clock rates, and the FAT controller's share of the scan's processor
// time, which a busy machine disturbs less.
void BM_FatScanVsPlainRead(benchmark::State& state) {
  bench::BenchImage& image = TheImage();
  PlainRead(image.path);
  double plain = 0, null = 0, fat = 0, nullCpu = 0, fatCpu = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(PlainRead(image.path));
    auto t1 = std::chrono::steady_clock::now();
    const double c1 = ProcessCpuSeconds();
    benchmark::DoNotOptimize(Scan(image.path, false));
    auto t2 = std::chrono::steady_clock::now();
    const double c2 = ProcessCpuSeconds();
    benchmark::DoNotOptimize(Scan(image.path, true));
    auto t3 = std::chrono::steady_clock::now();
    const double c3 = ProcessCpuSeconds();
    nullCpu += c2 - c1;
    fatCpu += c3 - c2;
    plain += std::chrono::duration<double>(t1 - t0).count();
    null += std::chrono::duration<double>(t2 - t1).count();
    fat += std::chrono::duration<double>(t3 - t2).count();
  }
  const double bytes = static_cast<double>(image.bytes) * static_cast<double>(state.iterations());
  state.counters["plain_GBps"] = bytes / plain / 1e9;
  state.counters["scan_null_GBps"] = bytes / null / 1e9;
  state.counters["scan_fat_GBps"] = bytes / fat / 1e9;
  state.counters["fat_scan_over_plain"] = plain / fat;
  state.counters["fat_share"] = fat > null ? (fat - null) / fat : 0;
  state.counters["fat_cpu_share"] = fatCpu > nullCpu ? (fatCpu - nullCpu) / fatCpu : 0;
  state.counters["scan_fat_cpu_GBps"] = bytes / fatCpu / 1e9;
}

// The controller alone on sectors in memory: its examination rate.
void BM_FatExamineInMemory(benchmark::State& state) {
  bench::BenchImage& image = TheImage();
  std::vector<uint8_t> block(6144 * 512);
  const int fd = ::open(image.path.c_str(), O_RDONLY);
  const ssize_t got = fd >= 0 ? ::read(fd, block.data(), block.size()) : -1;
  if (fd >= 0) ::close(fd);
  if (got != static_cast<ssize_t>(block.size())) {
    state.SkipWithError("image shorter than one block");
    return;
  }
  for (auto _ : state) {
    CFATSearchController fat;
    ScanStatistics stats;
    for (uint64_t s = 0; s < 6144; ++s)
      fat.ExamineSector(s, std::span<const uint8_t>(block.data() + s * 512, 512), stats);
    benchmark::DoNotOptimize(stats.counters[kStatFatDirEntries]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

BENCHMARK(BM_FatScanVsPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_FatExamineInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
