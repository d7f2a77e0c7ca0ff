#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zida {

enum LogLevel : int { kLogTrace = 0, kLogDebug = 1, kLogWarning = 2, kLogError = 3, kLogFatal = 4 };

// Sink kinds for InitLog.
enum LogSinkKind : int { kLogSinkFile = 0, kLogSinkShared = 1 };

class ILog {
 public:
  virtual bool Open(const std::u16string& name) = 0;
  virtual bool Open(const std::string& name) = 0;
  // True when all `length` bytes were taken.
  virtual bool Write(const void* bytes, size_t length) = 0;
  virtual ~ILog() = default;
};

// A plain file, emptied on open. A link under the name is not followed, and
// only a regular file of this user's with no other name is emptied.
class CFileLog : public ILog {
 public:
  CFileLog() = default;
  ~CFileLog() override;
  CFileLog(const CFileLog&) = delete;
  CFileLog& operator=(const CFileLog&) = delete;

  bool Open(const std::u16string& name) override;
  bool Open(const std::string& name) override;
  bool Write(const void* bytes, size_t length) override;

 private:
  int fd_ = -1;
};

// Layout of the shared log area: used count (u32, LE) at 0, text from 4.
inline constexpr size_t kSharedLogAreaSize = 0x20000;
inline constexpr const char* kSharedLogSectionName = "VYR{6A953C86-C2A8-477e-A877-EE93FFD91009}";
inline constexpr const char* kSharedLogMutexName = "VYR_MUTEX{8B3A567E-D9F7-4737-AF8A-785FD36EC8AB}";

// The worker's log in a shared-memory area that a supervisor drains, so the
// last lines before a crash survive. Flag 0 creates the area (supervisor and
// owner; it removes the names again when destroyed), flag 1 opens an existing
// one (worker). An area or lock that another user made is refused: the log
// then has no area. Names are the kernel objects' names without the leading
// '/'; tests pass their own to stay apart from a running program.
class CFMappingLog : public ILog {
 public:
  explicit CFMappingLog(int flag, std::string sectionName = kSharedLogSectionName,
                        std::string mutexName = kSharedLogMutexName);
  ~CFMappingLog() override;
  CFMappingLog(const CFMappingLog&) = delete;
  CFMappingLog& operator=(const CFMappingLog&) = delete;

  bool Open(const std::u16string&) override { return true; }
  bool Open(const std::string&) override { return true; }
  bool Write(const void* bytes, size_t length) override;

  bool HasArea() const { return view_ != nullptr; }
  uint32_t GetUsedBytes() const;
  // Drains the area into the file at its current position; 1 when every
  // byte was written. The area is emptied either way once the lock is held.
  int SaveAsFile(int fd);

 private:
  bool Lock();
  void Unlock();

  std::string sectionName_;
  std::string mutexName_;
  int flag_;
  int shmFd_ = -1;
  uint8_t* view_ = nullptr;
  void* mutex_ = nullptr;  // sem_t*
};

// Sets up the process-wide log once; later calls do nothing. Returns whether
// this call set it up. A process that logs before setting it up gets
// DefaultLog.log in the current folder, or, as root, no log file at all. For the shared sink the name (empty in the program) is
// appended to the area's and its lock's names, which keeps tests apart.
bool InitLog(const std::u16string& name, int minLevel, int sinkKind);
bool InitLog(const std::string& name, int minLevel, int sinkKind);

// printf-style messages. The 8-bit form uses the C library's conversions; its
// levels 0-1 go to the developer channel (stderr with ZIDA_DEBUG set), not to
// the sink. The UTF-16 form takes a UTF-16 format in which %s is a
// const char16_t* (%hs a const char*), and every level 0-4 reaches the sink.
void LogMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogMessageV(int level, const char* format, va_list args);
void LogMessage(int level, const char16_t* format, ...);
void LogMessageV(int level, const char16_t* format, va_list args);

void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogDebug(const char16_t* format, ...);
void LogWarning(const char16_t* format, ...);
void LogError(const char16_t* format, ...);
void LogFatal(const char16_t* format, ...);

// printf for UTF-16 formats as described above; also takes "%I64d"/"%I64u".
std::u16string FormatUtf16V(const char16_t* format, va_list args);
std::u16string FormatUtf16(const char16_t* format, ...);

// The developer-only channel: stderr when ZIDA_DEBUG is set, else nothing.
void DebugOutput(const char* text);

}  // namespace zida
