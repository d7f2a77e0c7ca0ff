// The recovery writer's rates: a plain file of 64 MiB in one run, the same in
// 4 KiB fragments, and a compressed file of 64 MiB (the shared LZNT1 sample
// unit repeated), all from a device in memory to a file under $TMPDIR; and
// LZNT1 decompression alone. Run a Release build.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"
#include "formats/Lznt1.h"
#include "catalogue/RecoveryWriter.h"
#include "storage/IStorageDev.h"

#include "BenchSupport.h"

namespace {

using namespace zida;

// Every benchmark lists the file at this size and reports its throughput from it; at 4096 bytes
// per cluster it is 16384 clusters.
constexpr uint64_t kFileBytes = 64ull << 20;


// Adding the process id keeps separate benchmark processes from writing the same file; an unset or
// empty TMPDIR falls back to /tmp.
std::string TargetPath() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/zida_recovery_bench_" + std::to_string(::getpid());
}

// Builds a volume node with one checked child file that carries the given attributes, the 64 MiB
// size and the run list, then recovers that child to the same target path once per iteration; a
// result other than kRecoverWritten marks the benchmark as failed.
void RunRecover(benchmark::State& state, bench::MemoryDev& dev, uint16_t attributes, std::unique_ptr<IDataRunList> runs) {
  CFileSystemNode volume;
  volume.SetVolumeLocation(0, 8);
  auto* node = new CFileNode;
  auto props = std::make_unique<CStoredFileProperties>(u"bench.bin", attributes);
  props->SetSize(kFileBytes);
  props->SetCheckState(kChecked);
  props->SetDataRunList(std::move(runs));
  node->SetProperties(std::move(props));
  volume.AppendChild(node);
  const std::string target = TargetPath();
  for (auto _ : state) {
    if (RecoverFile(dev, *node, target, nullptr) != kRecoverWritten) state.SkipWithError("recover failed");
  }
  ::unlink(target.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

std::vector<uint8_t> Pseudorandom(size_t size) {
  std::vector<uint8_t> v(size);
  uint32_t x = 12345;
  // A linear congruential generator that keeps bits 16 to 23 of each state, so the data is fixed
  // from run to run.
  for (auto& b : v) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  return v;
}

void BM_RecoverOneRun(benchmark::State& state) {
  bench::MemoryDev dev(Pseudorandom(kFileBytes));
  auto runs = std::make_unique<CFATDataRunList>();
  // One run from cluster 0 covering all 16384 clusters, so the writer can copy the file in a
  // single stretch.
  runs->PushRun({0, kFileBytes / 4096});
  RunRecover(state, dev, 0, std::move(runs));
}
BENCHMARK(BM_RecoverOneRun)->Unit(benchmark::kMillisecond);

void BM_RecoverFragmented(benchmark::State& state) {
  bench::MemoryDev dev(Pseudorandom(kFileBytes));
  auto runs = std::make_unique<CFATDataRunList>();
  // Every other cluster, then the rest: no two runs merge.
  const uint64_t clusters = kFileBytes / 4096;
  // Even clusters first (0, 2, 4, ...), then odd ones: 16384 runs of one cluster each, and
  // neighbouring runs in the list are never adjacent on the device.
  for (uint64_t c = 0; c < clusters; c += 2) runs->PushRun({c, 1});
  for (uint64_t c = 1; c < clusters; c += 2) runs->PushRun({c, 1});
  RunRecover(state, dev, 0, std::move(runs));
}
BENCHMARK(BM_RecoverFragmented)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> SampleUnit() {
  const char* dir = std::getenv("ZIDA_TESTDATA_DIR");
  const std::string path = std::string(dir ? dir : "../shared/testdata") + "/lznt1/lznt1.compressed";
  std::ifstream in(path, std::ios::binary);
  // An ifstream that failed to open yields no bytes, so a missing sample comes back empty.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void BM_RecoverCompressed(benchmark::State& state) {
  const std::vector<uint8_t> unit = SampleUnit();
  // The sample must be exactly 8192 bytes, the two clusters of compressed data each unit expects.
  if (unit.size() != 8192) {
    state.SkipWithError("lznt1.compressed not found (set ZIDA_TESTDATA_DIR)");
    return;
  }
  // Each 64 KiB unit: 2 clusters of compressed data and 14 sparse.
  const uint64_t units = kFileBytes / 65536;
  // 64 MiB / 65536 gives 1024 units, so the device holds only 8 MiB: the sample copied once per
  // unit.
  std::vector<uint8_t> bytes(units * 8192);
  auto runs = std::make_unique<CFATDataRunList>();
  for (uint64_t u = 0; u < units; ++u) {
    std::memcpy(bytes.data() + u * 8192, unit.data(), 8192);
    // Unit u occupies clusters 2u and 2u+1, and 14 sparse clusters follow, making 16 clusters of
    // 4096 bytes per 65536-byte unit.
    runs->PushRun({u * 2, 2});
    runs->PushRun({kSparseRunStart, 14});
  }
  bench::MemoryDev dev(std::move(bytes));
  RunRecover(state, dev, kAttrCompressed, std::move(runs));
}
BENCHMARK(BM_RecoverCompressed)->Unit(benchmark::kMillisecond);

void BM_Lznt1Unit(benchmark::State& state) {
  const std::vector<uint8_t> unit = SampleUnit();
  // Here any non-empty sample is enough, because the unit is decompressed directly and never
  // placed on a device.
  if (unit.empty()) {
    state.SkipWithError("lznt1.compressed not found (set ZIDA_TESTDATA_DIR)");
    return;
  }
  uint64_t out = 0;
  for (auto _ : state) {
    // out sums the decompressed bytes of every call across all iterations, so the reported rate is
    // measured on output, not on compressed input.
    Lznt1DecompressUnit(unit, [&](const uint8_t* d, size_t n) {
      benchmark::DoNotOptimize(d);
      out += n;
      return 0;
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(out));
}
BENCHMARK(BM_Lznt1Unit);

}  // namespace

BENCHMARK_MAIN();
