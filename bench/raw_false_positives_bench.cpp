// What the signature scan carves from data that holds no file at all: pseudo-
// random bytes, which is what compressed and encrypted files look like. Each
// run scans $ZIDA_BENCH_MIB MiB (default 1024) of one seed through the real
// read-ahead cache and orchestrator with every type chosen and counts the
// files a "Raw Files" tree would list: their number, their total listed size,
// the largest, and the bytes a recovery would write (cut at the device's end).
// A per-type line for each run goes to stderr.
//
// $ZIDA_BENCH_SEEDS sets how many seeds are scanned (default 4). With
// $ZIDA_BENCH_TEXT=1 plain-text carving is on as well. Run a Release build.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/Text.h"
#include "raw/FileTypeTable.h"
#include "raw/RAWSearchController.h"
#include "raw/RawScanSettings.h"
#include "scan/IntelligentSearchController.h"

#include "BenchSupport.h"

namespace {

using namespace zida;

uint64_t EnvOr(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

std::vector<uint8_t> RandomBytes(uint64_t size, uint64_t seed) {
  std::vector<uint8_t> v(size);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i + 8 <= v.size(); i += 8) {
    // splitmix64: every byte of the output is used.
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (int k = 0; k < 8; ++k) v[i + k] = static_cast<uint8_t>(z >> (8 * k));
  }
  return v;
}

struct Tally {
  uint64_t files = 0, listed = 0, written = 0, largest = 0;
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> byType;  // count, listed bytes
};

void RandomData(benchmark::State& state) {
  const uint64_t bytes = EnvOr("ZIDA_BENCH_MIB", 1024) << 20;
  const uint64_t seeds = std::max<uint64_t>(1, EnvOr("ZIDA_BENCH_SEEDS", 4));
  RawScanSettings settings = DefaultRawScanSettings();
  settings.carveText = EnvOr("ZIDA_BENCH_TEXT", 0) != 0;
  Tally total;
  for (auto _ : state) {
    for (uint64_t seed = 1; seed <= seeds; ++seed) {
      bench::MemoryDev dev(RandomBytes(bytes, seed));
      CRAWSearchController raw;
      CRawFileSet set(settings);
      raw.SetRawFileSet(&set);
      CIntelligentSearchController scan(&dev);
      scan.AddController(&raw);
      scan.RunScan(nullptr);
      const uint64_t end = dev.GetSectorCount() * 512;
      Tally run;
      set.ForEach([&](const CRawFileInfo& r) {
        // What the "Raw Files" tree lists.
        if (r.size == 0 || ExtensionOfType(r.typeId).empty() || !IsChosenType(settings, r.typeId)) return;
        const uint64_t start = r.startSector * 512;
        ++run.files;
        run.listed += r.size;
        run.written += std::min(r.size, end - start);
        run.largest = std::max(run.largest, r.size);
        auto& t = run.byType[r.typeId];
        ++t.first;
        t.second += r.size;
      });
      std::fprintf(stderr, "seed %llu: %llu files, %llu bytes listed, %llu written, largest %llu;",
                   static_cast<unsigned long long>(seed), static_cast<unsigned long long>(run.files),
                   static_cast<unsigned long long>(run.listed), static_cast<unsigned long long>(run.written),
                   static_cast<unsigned long long>(run.largest));
      for (const auto& [type, t] : run.byType) {
        std::fprintf(stderr, " %s %llu (%llu B)", ToUtf8(ExtensionOfType(type)).c_str(),
                     static_cast<unsigned long long>(t.first), static_cast<unsigned long long>(t.second));
      }
      std::fputc('\n', stderr);
      total.files += run.files;
      total.listed += run.listed;
      total.written += run.written;
      total.largest = std::max(total.largest, run.largest);
    }
  }
  const double runs = static_cast<double>(state.iterations() * seeds);
  state.counters["files_per_GiB"] = total.files / runs * (double(1 << 30) / bytes);
  state.counters["listed_bytes_per_GiB"] = total.listed / runs * (double(1 << 30) / bytes);
  state.counters["written_share"] = total.written / runs / bytes;
  state.counters["largest"] = static_cast<double>(total.largest);
  state.counters["limit"] = static_cast<double>(settings.largestCarvedFile);
}
BENCHMARK(RandomData)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
