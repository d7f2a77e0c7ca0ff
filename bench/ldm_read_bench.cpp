// Read throughput of dynamic volumes over memory disks, in the scan's block
// size: striped, and RAID-5 whole and with a member missing (every third
// stripe rebuilt from parity).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "devices/LdmVolumes.h"

#include "BenchSupport.h"

namespace {

using zida::bench::MemoryDev;

// 64 × 2048 sectors of 512 bytes is 64 MiB.
constexpr uint64_t kMemberSectors = 64 * 2048;  // 64 MiB per member
constexpr uint64_t kBlock = 6144;

// A member's bytes: a pattern that differs from sector to sector.
std::vector<uint8_t> Pattern(uint64_t sectors) {
  std::vector<uint8_t> bytes(sectors * 512);
  // Byte i is i × 131 plus its sector number (i >> 9), kept to 8 bits; the added sector number
  // makes each sector differ from the next.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return bytes;
}

void ReadWhole(benchmark::State& state, int type, int members, bool missing) {
  std::vector<std::unique_ptr<MemoryDev>> disks;
  std::vector<zida::DynamicMember> list;
  for (int i = 0; i < members; ++i) {
    disks.push_back(std::make_unique<MemoryDev>(Pattern(kMemberSectors)));
    zida::DynamicMember m;
    m.column = static_cast<uint64_t>(i);
    m.length = kMemberSectors;
    // Member 1 has no disk when `missing` is set, so RAID-5 reads must rebuild its data from the
    // other two.
    m.disk = missing && i == 1 ? nullptr : disks.back().get();
    list.push_back(m);
  }
  zida::DynamicVolumeInfo info;
  // RAID-5 keeps one member's worth of parity: three members give 128 MiB of data, against 192 MiB
  // striped.
  const uint64_t data = type == zida::kDynamicRaid5 ? kMemberSectors * (members - 1) : kMemberSectors * members;
  info.sizeSectors = data;
  std::unique_ptr<zida::IDynamicDevice> volume;
  if (type == zida::kDynamicRaid5) volume = std::make_unique<zida::CRaid5VolumeDevice>(info, list);
  else volume = std::make_unique<zida::CStripedVolumeDevice>(info, list);
  std::vector<uint8_t> buffer(kBlock * 512);
  for (auto _ : state) {
    // Only whole blocks are read. Striped, 393,216 sectors is exactly 64 blocks; RAID-5, 262,144
    // sectors gives 42 blocks and leaves the last 4,096 sectors unread.
    for (uint64_t at = 0; at + kBlock <= data; at += kBlock) {
      benchmark::DoNotOptimize(volume->ReadSectors(buffer.data(), at, kBlock));
    }
  }
  // Counts the same whole blocks the loop reads, so the tail it skips does not inflate the rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data / kBlock * kBlock * 512));
}

void BM_Striped3(benchmark::State& s) { ReadWhole(s, zida::kDynamicStriped, 3, false); }
void BM_Raid5Of3(benchmark::State& s) { ReadWhole(s, zida::kDynamicRaid5, 3, false); }
void BM_Raid5Of3MemberMissing(benchmark::State& s) { ReadWhole(s, zida::kDynamicRaid5, 3, true); }
BENCHMARK(BM_Striped3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raid5Of3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raid5Of3MemberMissing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
