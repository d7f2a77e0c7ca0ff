// The signature scan's share of a scan. The same in-memory device is scanned
// through the real read-ahead cache and orchestrator once with a controller
// that does nothing and once with the signature controller (every type
// chosen), on random data and on an image packed with JPEG files (each one
// sized by its segment walk and end-marker search). CarverShare reports the
// carver's share of the scan's time directly.
//
// $ZIDA_BENCH_MIB sets the image size (default 256). Run a Release build.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "catalogue/FileNode.h"
#include "catalogue/SearchController.h"
#include "raw/RAWSearchController.h"
#include "raw/RawScanSettings.h"
#include "scan/IntelligentSearchController.h"
#include "storage/IStorageDev.h"
#include "core/Types.h"
#include "storage/StorageDevCache.h"

#include "BenchSupport.h"

namespace {

using namespace zida;
using bench::MemoryDev;
using bench::NullController;


uint64_t ImageBytes() {
  const char* mib = std::getenv("ZIDA_BENCH_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 256) << 20;
}

std::vector<uint8_t> RandomBytes(uint64_t size) {
  std::vector<uint8_t> v(size);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& b : v) b = static_cast<uint8_t>((x = x * 6364136223846793005ull + 1442695040888963407ull) >> 56);
  return v;
}

// A baseline JPEG of `size` bytes: JFIF header, 640x480 three-component
// frame, scan header, entropy data free of FF, end-of-image marker.
std::vector<uint8_t> Jpeg(size_t size, std::mt19937& rng) {
  std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                            0xFF, 0xC0, 0x00, 0x11, 8, 0x01, 0xE0, 0x02, 0x80, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1,
                            0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0};
  while (j.size() < size - 2) j.push_back(static_cast<uint8_t>(rng() % 0xFF));
  j.push_back(0xFF);
  j.push_back(0xD9);
  return j;
}

std::vector<uint8_t> JpegImage(uint64_t size) {
  std::vector<uint8_t> v = RandomBytes(size);
  std::mt19937 rng(5);
  for (uint64_t at = 0; at + (256 << 10) < size;) {
    const size_t length = 32 * 1024 + rng() % (192 * 1024);
    const auto j = Jpeg(length, rng);
    std::memcpy(v.data() + at, j.data(), j.size());
    at += (j.size() + 511) / 512 * 512;
  }
  return v;
}

MemoryDev& Device(bool jpegs) {
  static MemoryDev random(RandomBytes(ImageBytes()));
  static MemoryDev packed(JpegImage(ImageBytes()));
  return jpegs ? packed : random;
}

// One full scan; returns its seconds and the carved-file count.
double ScanOnce(MemoryDev& dev, bool carve, uint64_t* carved) {
  CRAWSearchController raw;
  NullController null;
  CRawFileSet set;
  raw.SetRawFileSet(&set);
  CIntelligentSearchController scan(&dev);
  scan.AddController(carve ? static_cast<IFileSystemSearchController*>(&raw) : &null);
  const auto t0 = std::chrono::steady_clock::now();
  scan.RunScan(nullptr);
  const std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
  if (carved) *carved = set.Count();
  return s.count();
}

void Scan(benchmark::State& state) {
  const bool jpegs = state.range(0) != 0, carve = state.range(1) != 0;
  MemoryDev& dev = Device(jpegs);
  uint64_t carved = 0;
  for (auto _ : state) state.SetIterationTime(ScanOnce(dev, carve, &carved));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dev.GetSectorCount() * 512));
  state.counters["carved_files"] = static_cast<double>(carved);
}
BENCHMARK(Scan)
    ->ArgNames({"jpegs", "carver"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Alternating passes with and without the carver on one data kind; the
// counter is the carver's share of the scan's time.
void CarverShare(benchmark::State& state) {
  MemoryDev& dev = Device(state.range(0) != 0);
  double with = 0, without = 0;
  for (auto _ : state) {
    without += ScanOnce(dev, false, nullptr);
    with += ScanOnce(dev, true, nullptr);
  }
  state.counters["carver_share"] = with > 0 ? (with - without) / with : 0;
  state.counters["scan_MiB_s_with"] = state.iterations() * dev.GetSectorCount() / 2048.0 / with;
  state.counters["scan_MiB_s_without"] = state.iterations() * dev.GetSectorCount() / 2048.0 / without;
}
BENCHMARK(CarverShare)->ArgName("jpegs")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// The per-sector path alone: SearchSectors over blocks already in memory.
void SearchSectorsOnly(benchmark::State& state) {
  MemoryDev& dev = Device(state.range(0) != 0);
  const uint64_t sectors = dev.GetSectorCount();
  std::vector<uint8_t> block(SectorsToBytes(CacheBlockSectors));
  for (auto _ : state) {
    CRAWSearchController raw;
    CRawFileSet set;
    ScanStatistics statistics;
    raw.SetDevice(&dev);
    raw.SetRawFileSet(&set);
    raw.BeginSearch();
    for (uint64_t first = 0; first < sectors; first += CacheBlockSectors) {
      const uint64_t count = std::min<uint64_t>(CacheBlockSectors, sectors - first);
      dev.ReadSectors(block.data(), first, count);
      raw.SearchSectors(first, count, ScanBlock{std::span<const uint8_t>(block).first(SectorsToBytes(count))},
                        statistics);
    }
    benchmark::DoNotOptimize(set.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sectors * 512));
}
BENCHMARK(SearchSectorsOnly)->ArgName("jpegs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
