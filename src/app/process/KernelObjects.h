#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zida::app {

// A single-instance lock: flock() on a file in a private folder. The kernel
// drops the lock with the process, so a killed holder never blocks the next
// start. The file holds the holder's pid, for people looking at it.
// kUnavailable: the folder is not this user's alone, or the file is not a
// plain file of this user's; another user could then hold or fake the lock.
class InstanceLock {
 public:
  enum class Result { kAcquired, kHeldElsewhere, kUnavailable };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  Result Acquire(const std::string& folder, const std::string& name);

 private:
  int fd_ = -1;
};

// An auto-reset event across processes: a POSIX named semaphore that is
// drained to zero whenever a waiter takes it.
class NamedEvent {
 public:
  NamedEvent() = default;
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Owner side: removes a left-over object of that name and makes a fresh one
  // (mode 0600, not signalled). Removes the name again when destroyed.
  bool Create(const std::string& name);
  // Other side: opens an existing object made by this user.
  bool Open(const std::string& name);
  bool IsOpen() const { return sem_ != nullptr; }

  // Async-signal-safe.
  void Signal();
  // True when it was signalled, leaving it not signalled.
  bool TryTake();
  void Reset() { TryTake(); }

 private:
  void* sem_ = nullptr;  // sem_t*
  std::string ownedName_;
};

// posix_spawn of `path` (empty: argv[0]) with argv, this process's
// environment and an empty signal mask. -1 when it could not be started.
pid_t SpawnProcess(const std::vector<std::string>& argv, const std::string& path = {});

}  // namespace zida::app
