// The exFAT controller's share of scan time: whole scans (read-ahead cache
// and orchestrator) of one page-cached image with a controller that does
// nothing, one that only touches every cache line of each block, and the
// exFAT controller, in alternating passes. Two images: random bytes (the common case: almost every sector is
// rejected by its first bytes) and sectors packed with valid entry sets (the
// worst case: every set is decoded and its checksum taken).
//
// $ZIDA_BENCH_MIB sets the image size (default 256). Run a Release build.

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
#include "fat/ExFATSearchController.h"
#include "formats/ExFATVolume.h"
#include "scan/IntelligentSearchController.h"
#include "storage/ImageFileDev.h"
#include "storage/StorageDevCache.h"

#include "BenchSupport.h"

namespace {

using namespace zida;
using bench::NullController;

// Reads one byte of every 64-byte line of each block: what any controller
// that looks at every sector pays in memory traffic alone.
class TouchController : public NullController {
 public:
  int SearchSectors(uint64_t, uint64_t count, const ScanBlock& block, ScanStatistics&) override {
    const uint8_t* p = block.bytes.data();
    uint8_t x = 0;
    for (uint64_t i = 0; i < count * 512; i += 64) x ^= p[i];
    benchmark::DoNotOptimize(x);
    return 1;
  }
};

// A sector of five three-entry sets ("file%d.txt"), checksums sound.
std::vector<uint8_t> DirectorySector() {
  std::vector<uint8_t> sector(512, 0);
  for (int i = 0; i < 5; ++i) {
    uint8_t* set = sector.data() + i * 96;
    set[0] = kExFatEntryFile;
    set[1] = 2;
    set[4] = 0x20;
    set[32] = kExFatEntryStream;
    set[32 + 3] = 9;
    set[32 + 20] = static_cast<uint8_t>(10 + i);
    set[32 + 24] = 100;
    set[64] = kExFatEntryName;
    const char name[] = "file0.txt";
    for (int c = 0; c < 9; ++c) set[66 + 2 * c] = static_cast<uint8_t>(c == 4 ? '0' + i : name[c]);
    const uint16_t sum = ExFATEntrySetChecksum(std::span<const uint8_t>(set, 96));
    set[2] = static_cast<uint8_t>(sum);
    set[3] = static_cast<uint8_t>(sum >> 8);
  }
  return sector;
}

// Random bytes, or sectors packed with valid entry sets; never a given image.
struct Image : bench::BenchImage {
  explicit Image(bool directories)
      : bench::BenchImage(directories ? "exfat_bench_dir" : "exfat_bench_rnd", 256,
                          directories ? bench::ChunkShaper(FillWithDirectorySectors) : bench::ChunkShaper(), false) {}

  static void FillWithDirectorySectors(std::vector<uint8_t>& chunk, uint64_t) {
    static const std::vector<uint8_t> sector = DirectorySector();
    for (size_t at = 0; at < chunk.size(); at += 512) std::copy(sector.begin(), sector.end(), chunk.begin() + at);
  }
};

double ScanSeconds(const std::string& path, IFileSystemSearchController& controller) {
  CImageFileDev device(path);
  CIntelligentSearchController scan(&device);
  scan.AddController(&controller);
  const auto t0 = std::chrono::steady_clock::now();
  scan.RunScan(nullptr);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void ControllerShare(benchmark::State& state, bool directories) {
  static Image random(false), dense(true);
  const Image& image = directories ? dense : random;
  double nullSeconds = 0, touchSeconds = 0, exfatSeconds = 0;
  for (auto _ : state) {
    NullController null;
    nullSeconds += ScanSeconds(image.path, null);
    TouchController touch;
    touchSeconds += ScanSeconds(image.path, touch);
    CExFATSearchController exfat;
    exfatSeconds += ScanSeconds(image.path, exfat);
    std::vector<CSearchedPartitionInfo*> found;
    exfat.GetFoundPartitions(found);
    for (auto* p : found) delete p;
  }
  const double bytes = static_cast<double>(image.bytes) * static_cast<double>(state.iterations());
  state.counters["null_GBps"] = bytes / nullSeconds / 1e9;
  state.counters["exfat_GBps"] = bytes / exfatSeconds / 1e9;
  state.counters["touch_GBps"] = bytes / touchSeconds / 1e9;
  state.counters["exfat_share"] = (exfatSeconds - nullSeconds) / exfatSeconds;
  state.counters["exfat_over_touch_ns_per_sector"] = (exfatSeconds - touchSeconds) * 1e9 / (bytes / 512);
  state.counters["exfat_ns_per_sector"] = (exfatSeconds - nullSeconds) * 1e9 / (bytes / 512);
}

void BM_ExFatShareRandom(benchmark::State& state) { ControllerShare(state, false); }
void BM_ExFatShareDirectories(benchmark::State& state) { ControllerShare(state, true); }

BENCHMARK(BM_ExFatShareRandom)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ExFatShareDirectories)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
BENCHMARK_MAIN();
