// Replays saved inputs through a fuzz target's entry point without libFuzzer,
// so inputs that once crashed a target are run again by every test build:
//   zida_<target>_replay FILE|FOLDER...
// Exits non-zero when nothing was replayed; a fault aborts under the sanitizers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZIDA_REPLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZIDA_REPLAY_ASAN 1
#endif
#endif
#ifdef ZIDA_REPLAY_ASAN
#include <unistd.h>
// The sanitizer runtime's own (GCC installs no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

#ifdef ZIDA_REPLAY_ASAN
// The fuzz targets run with -malloc_limit_mb=2048: one allocation larger than
// that is a fault here too, even where the sanitizer would grant it.
void LimitAllocation(const volatile void*, size_t size) {
  if (size <= (size_t{2048} << 20)) return;
  static const char kText[] = "replay: one allocation of more than 2048 MiB\n";
  if (::write(2, kText, sizeof(kText) - 1) < 0) std::abort();
  std::abort();
}
void NoFreeHook(const volatile void*) {}
#endif

bool Replay(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An exact-size heap copy: a read one byte past the input is caught as on the fuzzer.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(copy.data(), copy.size());
  std::printf("replayed %s (%zu bytes)\n", path.filename().c_str(), copy.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef ZIDA_REPLAY_ASAN
  __sanitizer_install_malloc_and_free_hooks(LimitAllocation, NoFreeHook);
#endif
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
        if (entry.is_regular_file() && Replay(entry.path())) ++replayed;
    } else if (Replay(arg)) {
      ++replayed;
    }
  }
  if (replayed == 0) {
    std::fprintf(stderr, "no input replayed\n");
    return 1;
  }
  return 0;
}
