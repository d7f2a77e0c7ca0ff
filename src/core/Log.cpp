/*
 * Implements the process log and its two sinks. CFileLog writes whole buffers to a file opened
 * through OpenFileForReplace. CFMappingLog appends lines, under a named semaphore, into a fixed
 * shared area that has a 4-byte used count in front; SaveAsFile drains that area into a file and
 * empties it. InitLog installs one sink once. If nothing is installed, EnsureLog installs a
 * default file sink on first use. Each message that passes the level filter becomes one line of at
 * most 2048 bytes ending in CR LF. FormatUtf16V, a UTF-16 printf, turns each numeric conversion
 * into an 8-bit spec for snprintf and handles %s and %c itself.
 */
#include "core/Log.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/SafeFiles.h"
#include "core/Text.h"

namespace zida {

// ---------------------------------------------------------------- file sink

CFileLog::~CFileLog() {
  // The descriptor is -1 when no file was opened or opening failed, so nothing is closed then.
  if (fd_ >= 0) ::close(fd_);
}

// The UTF-16 name is converted to UTF-8 and goes through the same open path.
bool CFileLog::Open(const std::u16string& name) { return Open(ToUtf8(name)); }

bool CFileLog::Open(const std::string& name) {
  // Opening again closes the previous file first, so one CFileLog never holds two descriptors.
  if (fd_ >= 0) ::close(fd_);
  // An empty name makes OpenFileForReplace return -1, which leaves fd_ at -1; every Write then
  // returns false. The root default log relies on this.
  fd_ = OpenFileForReplace(name, 0644);
  return fd_ >= 0;
}

// Loops until every byte is written, because write may take only part of the buffer. EINTR
// retries; any other error, or a write of 0 bytes, returns false with part of the line possibly
// written.
bool CFileLog::Write(const void* bytes, size_t length) {
  if (fd_ < 0) return false;
  const auto* p = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd_, p + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// ------------------------------------------------------- shared-memory sink

namespace {

// Upper bound on how long Lock waits for the semaphore before Write or SaveAsFile gives up.
constexpr int kLockTimeoutMs = 1000;

// POSIX shared-memory and semaphore names need a leading slash, which the stored names do not
// carry.
std::string PosixName(const std::string& name) { return "/" + name; }

// Reads the used count at offset 0 with acquire ordering, pairing with the release store so that
// text copied before a count update is visible to whoever sees the new count.
uint32_t LoadUsed(const uint8_t* view) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(view), __ATOMIC_ACQUIRE);
}
// Release store: the memcpy of a line happens before the new count becomes visible.
void StoreUsed(uint8_t* view, uint32_t used) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(view), used, __ATOMIC_RELEASE);
}

}  // namespace

// When setup fails, view_ and mutex_ stay null and shmFd_ is -1, so HasArea is false and Write
// returns false.
CFMappingLog::CFMappingLog(int flag, std::string sectionName, std::string mutexName)
    : sectionName_(std::move(sectionName)), mutexName_(std::move(mutexName)), flag_(flag) {
  const std::string section = PosixName(sectionName_);
  // Flag 0 creates the area; any other flag attaches to an existing one.
  if (flag_ == 0) {
    // The owner starts from fresh objects: a section or a lock left behind by
    // a crashed earlier owner must not leak old text or stay locked.
    ::shm_unlink(section.c_str());
    // O_EXCL after the unlink makes this call the creator of the object, not the opener of one
    // that appeared in between.
    shmFd_ = ::shm_open(section.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    // A new object has size 0; if it cannot be sized, it is removed again so that no empty area
    // stays behind under the name.
    if (shmFd_ >= 0 && ::ftruncate(shmFd_, kSharedLogAreaSize) != 0) {
      ::close(shmFd_);
      shmFd_ = -1;
      ::shm_unlink(section.c_str());
    }
  } else {
    // Attaching needs no mode; the owner and size checks below decide whether the area is used.
    shmFd_ = ::shm_open(section.c_str(), O_RDWR | O_CLOEXEC, 0);
  }
  // No area could be had; the members keep their empty values.
  if (shmFd_ < 0) return;

  // An area or a lock that another user made is not used: it could read the
  // lines, or hold the lock to make every line wait.
  sem_t* sem = flag_ == 0 ? CreateOwnSemaphore(mutexName_, 1) : OpenOwnSemaphore(mutexName_);
  struct stat st {};
  void* view = MAP_FAILED;
  // The size check keeps the mapping within the object: mapping kSharedLogAreaSize bytes of a
  // smaller object would fault on access past its end.
  if (sem && ::fstat(shmFd_, &st) == 0 && st.st_uid == ::geteuid() &&
      static_cast<size_t>(st.st_size) >= kSharedLogAreaSize) {
    view = ::mmap(nullptr, kSharedLogAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, shmFd_, 0);
  }
  // Any failed step releases what was taken. mutex_ is still null here, so the destructor does not
  // close the semaphore a second time.
  if (view == MAP_FAILED) {
    if (sem) ::sem_close(sem);
    ::close(shmFd_);
    shmFd_ = -1;
    return;
  }
  view_ = static_cast<uint8_t*>(view);
  mutex_ = sem;
  // A writer's area starts empty when it attaches.
  StoreUsed(view_, 0);
}

// Only the creator (flag 0) unlinks the names; an attached writer just drops its own mapping and
// handles.
CFMappingLog::~CFMappingLog() {
  if (view_) ::munmap(view_, kSharedLogAreaSize);
  if (shmFd_ >= 0) ::close(shmFd_);
  if (mutex_) ::sem_close(static_cast<sem_t*>(mutex_));
  if (flag_ == 0) {
    ::shm_unlink(PosixName(sectionName_).c_str());
    ::sem_unlink(PosixName(mutexName_).c_str());
  }
}

// sem_timedwait takes an absolute CLOCK_REALTIME deadline. It is computed once, so retries after
// EINTR do not stretch the total wait. With 1000 ms the seconds grow by 1 and the nanoseconds by
// 0, and the carry step normalises any value that reaches a full second.
bool CFMappingLog::Lock() {
  if (!mutex_) return false;
  timespec deadline {};
  ::clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += kLockTimeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(kLockTimeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (::sem_timedwait(static_cast<sem_t*>(mutex_), &deadline) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Called only after a successful Lock, on paths where mutex_ is set.
void CFMappingLog::Unlock() { ::sem_post(static_cast<sem_t*>(mutex_)); }

// The lock is taken even for a null or empty buffer, which returns false without changing the
// area. Lines are appended after the 4-byte count. With 131072 bytes in all, used = 131000 and a
// 70-byte line gives 131000 + 70 + 4 = 131074, which is over the limit, so the line is dropped.
bool CFMappingLog::Write(const void* bytes, size_t length) {
  if (!view_) return false;
  if (!Lock()) return false;
  bool taken = false;
  if (bytes && length > 0) {
    const uint32_t used = LoadUsed(view_);
    // The area is never wrapped: a line that does not fit is dropped.
    if (static_cast<uint64_t>(used) + length + 4 <= kSharedLogAreaSize) {
      std::memcpy(view_ + 4 + used, bytes, length);
      StoreUsed(view_, used + static_cast<uint32_t>(length));
      taken = true;
    }
  }
  Unlock();
  return taken;
}

// Reads the count without the lock, so a concurrent Write can change it right after.
uint32_t CFMappingLog::GetUsedBytes() const { return view_ ? LoadUsed(view_) : 0; }

// Returns 0 without touching the area when the descriptor or the area is missing, or when the lock
// is not had in time.
int CFMappingLog::SaveAsFile(int fd) {
  if (fd < 0 || !view_) return 0;
  if (!Lock()) return 0;
  int result = 0;
  const uint32_t used = LoadUsed(view_);
  // A count larger than the text part of the area is not written out, and the result stays 0.
  if (used <= kSharedLogAreaSize - 4) {
    size_t done = 0;
    bool failed = false;
    while (done < used) {
      const ssize_t n = ::write(fd, view_ + 4 + done, used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = true;
        break;
      }
      done += static_cast<size_t>(n);
    }
    result = failed ? 0 : 1;
  }
  // The count is reset whether or not the write succeeded, so a failed drain loses those lines.
  StoreUsed(view_, 0);
  Unlock();
  return result;
}

// ------------------------------------------------------------ process log

namespace {

// Bytes per formatted line including CR LF, also the size of the vsnprintf buffer.
constexpr size_t kLineBuffer = 2048;

// Serialises setup only. Loggers read g_log and g_minLevel as atomics without this mutex.
std::mutex g_setupLock;
std::atomic<ILog*> g_log{nullptr};
std::atomic<int> g_minLevel{0};

// Two overloads give InitLogImpl a UTF-8 name for either string type; the UTF-8 one returns its
// argument by reference with no copy.
const std::string& NameUtf8(const std::string& name) { return name; }
std::string NameUtf8(const std::u16string& name) { return ToUtf8(name); }

// The first call to install a sink wins; later calls return false and leave the sink and level as
// they are. The shared sink is built with flag 1, so it attaches to an area another process
// created. The result of Open is not checked: a file sink whose file could not be opened is still
// installed, and its writes return false.
template <class Name>
bool InitLogImpl(const Name& name, int minLevel, int sinkKind) {
  std::lock_guard<std::mutex> lock(g_setupLock);
  if (g_log.load()) return false;
  ILog* sink = nullptr;
  if (sinkKind == kLogSinkShared) {
    // Process-wide singletons, created on first use and destroyed at exit.
    // The name, empty in the program, is appended to the area's names.
    static CFMappingLog shared(1, kSharedLogSectionName + NameUtf8(name), kSharedLogMutexName + NameUtf8(name));
    sink = &shared;
  } else {
    static CFileLog file;
    sink = &file;
  }
  sink->Open(name);
  g_minLevel.store(minLevel);
  g_log.store(sink);
  return true;
}

// On the first message without prior setup, a file sink at level 0 is installed through the same
// path that InitLog uses.
ILog* EnsureLog() {
  ILog* log = g_log.load();
  if (!log) {
    // Root never writes into the current folder, which anyone may have
    // prepared: a root process that did not set its log up has none.
    InitLogImpl(std::string(::geteuid() == 0 ? "" : "DefaultLog.log"), 0, kLogSinkFile);
    log = g_log.load();
  }
  return log;
}

// Appends CR LF, keeping the whole line within the buffer size.
void FinishLine(std::string& line) {
  // Leaves room for the two bytes of CR LF, so a line is at most 2046 + 2 = 2048 bytes.
  TruncateUtf8(line, kLineBuffer - 2);
  line += "\r\n";
}

}  // namespace

// Both overloads share InitLogImpl; they differ only in how the name becomes UTF-8.
bool InitLog(const std::u16string& name, int minLevel, int sinkKind) {
  return InitLogImpl(name, minLevel, sinkKind);
}
bool InitLog(const std::string& name, int minLevel, int sinkKind) {
  return InitLogImpl(name, minLevel, sinkKind);
}

// The environment is read once, on the first call; setting or clearing ZIDA_DEBUG later has no
// effect.
void DebugOutput(const char* text) {
  static const bool enabled = std::getenv("ZIDA_DEBUG") != nullptr;
  if (enabled) std::fputs(text, stderr);
}

// EnsureLog runs before any filtering, so even a filtered or debug-only message installs the
// default sink. Messages below the minimum level, or outside trace to fatal, are dropped.
// vsnprintf truncates longer output to 2047 bytes.
void LogMessageV(int level, const char* format, va_list args) {
  ILog* log = EnsureLog();
  if (!log || level < g_minLevel.load()) return;
  if (level < kLogTrace || level > kLogFatal) return;
  char buffer[kLineBuffer];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  std::string line(buffer);
  FinishLine(line);
  // Trace and debug lines go to DebugOutput and never reach the sink.
  if (level <= kLogDebug) {
    DebugOutput(line.c_str());
  } else {
    log->Write(line.data(), line.size());
  }
}

// Unlike the 8-bit form, every level from trace to fatal goes to the sink.
void LogMessageV(int level, const char16_t* format, va_list args) {
  ILog* log = EnsureLog();
  if (!log || level < g_minLevel.load()) return;
  if (level < kLogTrace || level > kLogFatal) return;
  std::u16string text = FormatUtf16V(format, args);
  // The cut counts UTF-16 units, while UTF-8 can need up to three bytes per unit. For example,
  // 2046 units of non-ASCII text become up to 6138 bytes, which FinishLine trims to 2046.
  if (text.size() > kLineBuffer - 2) text.resize(kLineBuffer - 2);
  std::string line = ToUtf8(text);
  FinishLine(line);
  log->Write(line.data(), line.size());
}

// Defines a variadic wrapper that forwards to the matching LogMessageV with a fixed level.
#define ZIDA_LOG_FORWARD(name, level, CharT)       \
  void name(const CharT* format, ...) {            \
    va_list args;                                  \
    va_start(args, format);                        \
    LogMessageV(level, format, args);              \
    va_end(args);                                  \
  }

// va_end must pair with va_start in this same function.
void LogMessage(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageV(level, format, args);
  va_end(args);
}
void LogMessage(int level, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageV(level, format, args);
  va_end(args);
}
// Eight wrappers: debug, warning, error and fatal, each in an 8-bit and a UTF-16 form.
ZIDA_LOG_FORWARD(LogDebug, kLogDebug, char)
ZIDA_LOG_FORWARD(LogWarning, kLogWarning, char)
ZIDA_LOG_FORWARD(LogError, kLogError, char)
ZIDA_LOG_FORWARD(LogFatal, kLogFatal, char)
ZIDA_LOG_FORWARD(LogDebug, kLogDebug, char16_t)
ZIDA_LOG_FORWARD(LogWarning, kLogWarning, char16_t)
ZIDA_LOG_FORWARD(LogError, kLogError, char16_t)
ZIDA_LOG_FORWARD(LogFatal, kLogFatal, char16_t)
#undef ZIDA_LOG_FORWARD

// ------------------------------------------------------ UTF-16 formatting

namespace {

// Pads with spaces to the width, after the text when left-aligned and before it otherwise. Width 5
// and "ab" give "   ab", or "ab   " with left. Text at or over the width gets no padding.
void AppendPadded(std::u16string& out, const std::u16string& piece, int width, bool left) {
  const int pad = width > static_cast<int>(piece.size()) ? width - static_cast<int>(piece.size()) : 0;
  if (!left) out.append(static_cast<size_t>(pad), u' ');
  out += piece;
  if (left) out.append(static_cast<size_t>(pad), u' ');
}

}  // namespace

// Works on a copy of the argument list, so the caller's va_list is not advanced. A null format
// returns an empty string.
std::u16string FormatUtf16V(const char16_t* format, va_list argsIn) {
  std::u16string out;
  if (!format) return out;
  va_list args;
  va_copy(args, argsIn);
  for (const char16_t* p = format; *p; ++p) {
    if (*p != u'%') {
      out.push_back(*p);
      continue;
    }
    // start keeps the position of the '%' so that an unknown conversion can be copied out as
    // written.
    const char16_t* start = p++;
    if (*p == u'%') {
      out.push_back(u'%');
      continue;
    }
    // spec collects the flags, width and precision as ASCII, to be completed with a C conversion
    // and given to snprintf.
    std::string spec = "%";
    bool left = false;
    // The nonzero test comes first because strchr also matches the terminating NUL. The 0x80 test
    // keeps the narrowing cast to plain ASCII.
    while (*p && *p < 0x80 && std::strchr("-+ #0", static_cast<char>(*p))) {
      if (*p == u'-') left = true;
      spec.push_back(static_cast<char>(*p++));
    }
    int width = 0;
    // A '*' width is read from the arguments. A negative value means left alignment with its
    // magnitude as the width, as in printf.
    if (*p == u'*') {
      width = va_arg(args, int);
      if (width < 0) {
        left = true;
        width = -width;
      }
      spec += std::to_string(width);
      ++p;
    } else {
      // The width used for %c and %s padding is capped at 4096, while spec keeps every digit as
      // written.
      while (*p >= u'0' && *p <= u'9') {
        width = width * 10 + (*p - u'0');
        spec.push_back(static_cast<char>(*p++));
        if (width > 4096) width = 4096;
      }
    }
    int precision = -1;
    // A bare '.' means precision 0. A negative '*' precision is treated as absent: it is not added
    // to spec and does not cut %s text.
    if (*p == u'.') {
      ++p;
      precision = 0;
      if (*p == u'*') {
        precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') {
          precision = precision * 10 + (*p++ - u'0');
          if (precision > 4096) precision = 4096;
        }
      }
      if (precision >= 0) spec += "." + std::to_string(precision);
    }
    // Length: hh h l ll z j t L, and I64 / I32 / I.
    enum { kInt, kLong, kLongLong, kSize, kShort, kChar } length = kInt;
    bool narrowText = false;
    // The three-character forms are tested before a lone 'I', so "I64" is not read as 'I' followed
    // by "64".
    if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      length = kLongLong;
      p += 3;
    } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
      length = kInt;
      p += 3;
    } else if (p[0] == u'I') {
      length = kSize;
      ++p;
    } else if (p[0] == u'l' && p[1] == u'l') {
      length = kLongLong;
      p += 2;
    } else if (p[0] == u'h' && p[1] == u'h') {
      length = kChar;
      p += 2;
    } else if (*p == u'l') {
      length = kLong;
      ++p;
    } else if (*p == u'h') {
      length = kShort;
      // "%hs" marks a narrow const char* string; "%hd" and the like also narrow the integer below.
      narrowText = true;
      ++p;
    } else if (*p == u'z' || *p == u'j' || *p == u't') {
      length = kSize;
      ++p;
    } else if (*p == u'L') {
      ++p;
    }
    // When the format ends right after the spec, conv is NUL. The default case then copies the
    // rest of the spec and the loop stops.
    const char16_t conv = *p;
    char buffer[512];
    switch (conv) {
      case u'd':
      case u'i': {
        // Every signed form is printed as long long with "lld" appended to spec. For example,
        // "%-5hd" becomes "%-5lld". Short and char forms read an int and then narrow it, so 65535
        // with %hd prints -1.
        long long v = length == kLongLong ? va_arg(args, long long)
                      : length == kLong   ? va_arg(args, long)
                      : length == kSize   ? static_cast<long long>(va_arg(args, ptrdiff_t))
                                          : va_arg(args, int);
        if (length == kShort) v = static_cast<short>(v);
        if (length == kChar) v = static_cast<signed char>(v);
        std::snprintf(buffer, sizeof buffer, (spec + "lld").c_str(), v);
        out += ToUtf16(buffer);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        // Unsigned forms are handled the same way, with "ll" and the original conversion letter
        // appended.
        unsigned long long v = length == kLongLong ? va_arg(args, unsigned long long)
                               : length == kLong   ? va_arg(args, unsigned long)
                               : length == kSize   ? va_arg(args, size_t)
                                                   : va_arg(args, unsigned);
        if (length == kShort) v = static_cast<unsigned short>(v);
        if (length == kChar) v = static_cast<unsigned char>(v);
        std::snprintf(buffer, sizeof buffer, (spec + "ll" + static_cast<char>(conv)).c_str(), v);
        out += ToUtf16(buffer);
        break;
      }
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        const double v = va_arg(args, double);
        std::snprintf(buffer, sizeof buffer, (spec + static_cast<char>(conv)).c_str(), v);
        out += ToUtf16(buffer);
        break;
      }
      case u'p': {
        // %p is printed with snprintf's plain "%p"; flags and width are not applied to it.
        std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void*));
        out += ToUtf16(buffer);
        break;
      }
      // The int is narrowed to one UTF-16 unit, and the width pads it.
      case u'c': {
        const int v = va_arg(args, int);
        AppendPadded(out, std::u16string(1, static_cast<char16_t>(v)), width, left);
        break;
      }
      case u's':
      case u'S': {
        std::u16string text;
        // %S, or %s with the 'h' length, takes a narrow string and converts it with ToUtf16. A
        // null pointer prints "(null)". The precision cuts the result in UTF-16 units before
        // padding.
        if (conv == u'S' || narrowText) {
          const char* s = va_arg(args, const char*);
          text = s ? ToUtf16(s) : u"(null)";
        } else {
          const char16_t* s = va_arg(args, const char16_t*);
          text = s ? std::u16string(s) : u"(null)";
        }
        if (precision >= 0 && static_cast<size_t>(precision) < text.size()) text.resize(precision);
        AppendPadded(out, text, width, left);
        break;
      }
      default:
        // Unknown conversion: keep the text as written, consume nothing.
        out.append(start, conv ? p + 1 : p);
        break;
    }
    // Stops at the terminator so that the loop's ++p does not step past it.
    if (!conv) break;
  }
  // Ends only the copy; the caller still owns and ends argsIn.
  va_end(args);
  return out;
}

// Variadic front end: FormatUtf16V does the work, and va_end pairs with va_start here.
std::u16string FormatUtf16(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string s = FormatUtf16V(format, args);
  va_end(args);
  return s;
}

}  // namespace zida
