/*
 * Provides process-level primitives: a single-instance lock, named events and process spawning.
 * InstanceLock holds an exclusive flock on a file in a private folder for as long as its
 * descriptor stays open. NamedEvent wraps a named semaphore, and only the side that created it
 * unlinks the name. SpawnProcess starts a child with an empty signal mask and default handling for
 * crash, pipe and stop signals.
 */
#include "app/process/KernelObjects.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/SafeFiles.h"

// The child receives the caller's current environment unchanged.
extern char** environ;

namespace zida::app {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

// It fails at once for an empty folder or when this object already holds a lock. The result tells
// a lock held by another process (kHeldElsewhere) apart from every other failure (kUnavailable).
InstanceLock::Result InstanceLock::Acquire(const std::string& folder, const std::string& name) {
  if (folder.empty() || fd_ >= 0) return Result::kUnavailable;
  const int dir = OpenOwnFolder(folder, false);
  if (!IsPrivateFolder(dir)) {
    if (dir >= 0) ::close(dir);
    return Result::kUnavailable;
  }
  // Close-on-exec: a worker that inherited the descriptor would keep the
  // launcher's lock alive after the launcher died.
  const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  ::close(dir);
  if (fd < 0) return Result::kUnavailable;
  struct stat st {};
  // The opened file must be a regular file owned by the effective user. Anything else is refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return Result::kUnavailable;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Only EWOULDBLOCK means another descriptor holds the lock; any other errno is a plain
    // failure.
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? Result::kHeldElsewhere : Result::kUnavailable;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // The pid line is informational: a failed truncate or write still leaves the lock acquired.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  // The lock lives as long as fd_; the destructor's close releases it.
  fd_ = fd;
  return Result::kAcquired;
}

NamedEvent::~NamedEvent() {
  if (sem_) ::sem_close(static_cast<sem_t*>(sem_));
  // Only the creator unlinks, because ownedName_ is set by Create alone, so an opener going away
  // leaves the name in place.
  if (!ownedName_.empty()) ::sem_unlink(ownedName_.c_str());
}

bool NamedEvent::Create(const std::string& name) {
  if (sem_) return false;
  // Only the holder of the launcher lock creates these, so an object of that
  // name is a leftover of a launcher that was killed.
  sem_t* sem = CreateOwnSemaphore(name, 0);
  if (!sem) return false;
  sem_ = sem;
  ownedName_ = "/" + name;
  return true;
}

bool NamedEvent::Open(const std::string& name) {
  if (sem_) return false;
  sem_ = OpenOwnSemaphore(name);
  return sem_ != nullptr;
}

void NamedEvent::Signal() {
  // Extra posts are drained by the taker, so they do not count up an event.
  if (sem_) ::sem_post(static_cast<sem_t*>(sem_));
}

// It drains every pending post, up to 1024, in one call. Three Signal calls before a TryTake
// therefore give one true, and the next call gives false.
bool NamedEvent::TryTake() {
  if (!sem_) return false;
  bool taken = false;
  for (int guard = 0; guard < 1024; ++guard) {
    if (::sem_trywait(static_cast<sem_t*>(sem_)) == 0) {
      taken = true;
      continue;
    }
    // An interrupted wait is retried; it still counts against the 1024 guard.
    if (errno == EINTR) continue;
    break;
  }
  return taken;
}

// The char pointers point into argv's strings, which outlive the spawn call. The returned pid is
// -1 on any failure, including an empty argv.
pid_t SpawnProcess(const std::vector<std::string>& argv, const std::string& path) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) return -1;
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signal dispositions carry across exec, so each listed signal is reset to its default
  // in the child, and the empty mask unblocks everything.
  for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGPIPE, SIGTERM, SIGINT}) sigaddset(&defaults, sig);
  ::posix_spawnattr_setsigmask(&attr, &empty);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // With an empty path the first argument is used as the program path.
  const int rc = ::posix_spawn(&pid, path.empty() ? args[0] : path.c_str(), nullptr, &attr, args.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

}  // namespace zida::app
