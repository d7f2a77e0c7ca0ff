#include "app/process/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/process/KernelObjects.h"
#include "core/SafeFiles.h"
#include "core/Thread.h"

namespace zida::app {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr size_t kMaxMapsBytes = 4 * 1024 * 1024;

// The report folder, held open: swapping its path for a link later changes
// nothing.
int g_folderFd = -1;
NamedEvent* g_crashEvent = nullptr;
int g_dumpCounter = 0;
volatile sig_atomic_t g_inHandler = 0;

// Minimal formatting on a fixed buffer: nothing here may allocate or lock.
class Out {
 public:
  explicit Out(int fd) : fd_(fd) {}
  Out& Str(const char* s) {
    Raw(s, std::strlen(s));
    return *this;
  }
  Out& Dec(long long v) {
    char buf[24];
    int n = 0;
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      buf[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u && n < 22);
    if (v < 0) buf[n++] = '-';
    Reverse(buf, n);
    return *this;
  }
  Out& Hex(unsigned long long u) {
    char buf[20];
    int n = 0;
    do {
      buf[n++] = "0123456789abcdef"[u & 15];
      u >>= 4;
    } while (u && n < 16);
    Str("0x");
    Reverse(buf, n);
    return *this;
  }
  void Raw(const char* s, size_t len) {
    while (len > 0) {
      const ssize_t n = ::write(fd_, s, len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      s += n;
      len -= static_cast<size_t>(n);
    }
  }

 private:
  void Reverse(char* buf, int n) {
    char out[24];
    for (int i = 0; i < n; ++i) out[i] = buf[n - 1 - i];
    Raw(out, static_cast<size_t>(n));
  }
  int fd_;
};

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void WriteReport(int sig, const siginfo_t* info) {
  char name[32] = "vyrdump";
  size_t len = std::strlen(name);
  // Per-process counter: the first crash report is vyrdump0.dmp.
  int counter = g_dumpCounter++;
  char digits[12];
  int nd = 0;
  do {
    digits[nd++] = static_cast<char>('0' + counter % 10);
    counter /= 10;
  } while (counter && nd < 11);
  while (nd > 0) name[len++] = digits[--nd];
  std::memcpy(name + len, ".dmp", 5);

  const int fd = CreateFileIn(g_folderFd, name, O_WRONLY);
  if (fd < 0) return;
  Out out(fd);
  out.Str("Zida crash report\nversion: ").Str(ZIDA_VERSION).Str("\npid: ").Dec(::getpid());
  out.Str("\nsignal: ").Dec(sig).Str(" (").Str(SignalName(sig)).Str(")\ncode: ").Dec(info ? info->si_code : 0);
  out.Str("\nfault address: ").Hex(info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0);
  out.Str("\n\nbacktrace:\n");
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, fd);
  out.Str("\nmemory map:\n");
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    char buf[4096];
    size_t copied = 0;
    while (copied < kMaxMapsBytes) {
      const ssize_t n = ::read(maps, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.Raw(buf, static_cast<size_t>(n));
      copied += static_cast<size_t>(n);
    }
    ::close(maps);
  }
  ::close(fd);
}

void OnCrash(int sig, siginfo_t* info, void*) {
  if (!g_inHandler) {
    g_inHandler = 1;
    // The report is complete before the launcher hears of the crash, so the
    // reporter it starts finds it.
    WriteReport(sig, info);
    if (g_crashEvent) g_crashEvent->Signal();
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // Pending until the handler returns; then the default action ends us.
  ::raise(sig);
}

}  // namespace

bool InstallCrashHandler(const std::string& folder, const std::string& crashEventName) {
  if (g_folderFd < 0) g_folderFd = OpenOwnFolder(folder, false);
  if (g_folderFd < 0) return false;
  static NamedEvent event;
  if (!event.IsOpen()) event.Open(crashEventName);
  g_crashEvent = event.IsOpen() ? &event : nullptr;

  // The first backtrace() loads the unwinder, which a signal handler cannot.
  void* frames[2];
  ::backtrace(frames, 2);

  // The main thread's; threads that run engine work get theirs as they start.
  static const ThreadSignalStack mainStack;
  if (!mainStack.Installed()) return false;
  struct sigaction sa {};
  sa.sa_sigaction = OnCrash;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  bool ok = true;
  for (const int sig : kSignals) ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;
  return ok;
}

void CrashForTest(const std::string& how) {
  if (how == "abort") std::abort();
  // A real fault with a known address: a store to a read-only page.
  void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) std::abort();
  *static_cast<volatile int*>(page) = 1;
}

}  // namespace zida::app
