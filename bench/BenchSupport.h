#pragma once

// What the benchmarks share: a controller that does nothing (the baseline
// every engine is measured against), the in-memory disk, a cat-like plain
// read, and a page-cacheable image file of pseudo-random bytes that a
// benchmark may shape further.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/FileNode.h"
#include "catalogue/SearchController.h"
#include "storage/IStorageDev.h"
#include "storage/MemoryStorageDev.h"

namespace zida::bench {

class NullController : public IFileSystemSearchController {
 public:
  void SetDevice(IStorageDev*) override {}
  void SetChunkSectors(uint32_t) override {}
  int SearchSectors(uint64_t, uint64_t, const ScanBlock&, ScanStatistics&) override { return 1; }
  void GetFoundPartitions(std::vector<CSearchedPartitionInfo*>&) override {}
  void SetRawFileSet(CRawFileSet*) override {}
  int GetKind() override { return kControllerRaw; }
  std::unique_ptr<CFileNode> BuildDirectoryTree(CSearchedPartitionInfo*, IStorageDev*, uint32_t, uint32_t, uint32_t,
                                                IDIRBuildCallback*) override {
    return {};
  }
};

// The in-memory disk, keeping no log of its reads (a benchmark makes many).
class MemoryDev : public CMemoryStorageDev {
 public:
  explicit MemoryDev(std::vector<uint8_t> bytes) : CMemoryStorageDev(std::move(bytes)) { SetRecordReads(false); }
};

// cat-like: one sequential read() loop; 128 KiB is what cat asks for.
inline uint64_t PlainRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<uint8_t> buffer(128 << 10);
  uint64_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<uint64_t>(n);
  ::close(fd);
  return total;
}

// Called for every 1 MiB chunk before it is written, with its offset in the
// image; the chunk holds pseudo-random bytes when it is called.
using ChunkShaper = std::function<void(std::vector<uint8_t>& chunk, uint64_t offset)>;

// $ZIDA_BENCH_IMAGE names an existing image to use as it is; otherwise one
// of $ZIDA_BENCH_MIB (else `defaultMib`) MiB is made in $TMPDIR and removed
// afterwards. Real, non-zero data, so that every page is in the page cache.
struct BenchImage {
  std::string path;
  uint64_t bytes = 0;
  bool owned = false;

  BenchImage(const std::string& tag, uint64_t defaultMib, const ChunkShaper& shape = {}, bool useGiven = true) {
    if (const char* given = std::getenv("ZIDA_BENCH_IMAGE"); useGiven && given && *given) {
      path = given;
    } else {
      const char* tmp = std::getenv("TMPDIR");
      path = std::string(tmp && *tmp ? tmp : "/tmp") + "/zida_" + tag + "_" + std::to_string(::getpid()) + ".img";
      const char* mib = std::getenv("ZIDA_BENCH_MIB");
      const uint64_t size = (mib ? std::strtoull(mib, nullptr, 10) : defaultMib) << 20;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) return;
      owned = true;
      std::vector<uint8_t> chunk(1 << 20);
      uint64_t x = 0x9E3779B97F4A7C15ull;
      for (uint64_t done = 0; done < size; done += chunk.size()) {
        for (auto& b : chunk) b = static_cast<uint8_t>((x = x * 6364136223846793005ull + 1442695040888963407ull) >> 56);
        if (shape) shape(chunk, done);
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
      }
      ::close(fd);
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
      bytes = static_cast<uint64_t>(::lseek(fd, 0, SEEK_END));
      ::close(fd);
    }
  }
  ~BenchImage() {
    if (owned) ::unlink(path.c_str());
  }
  BenchImage(const BenchImage&) = delete;
  BenchImage& operator=(const BenchImage&) = delete;
};

}  // namespace zida::bench
