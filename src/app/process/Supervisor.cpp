#include "app/process/Supervisor.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "app/process/KernelObjects.h"
#include "core/Log.h"
#include "core/SafeFiles.h"

namespace zida::app {

namespace {

constexpr int kPollMs = 20;

int64_t NowMs() {
  timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  timespec ts {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// True once the child has ended (and is reaped).
bool Reaped(pid_t pid) {
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  return rc == pid || (rc < 0 && errno == ECHILD);
}

enum class Wake { kTimeout, kWorkerEnded, kCrash, kRestart };

// One wait of at most waitMs on the worker's end and the two events.
Wake WaitOnce(pid_t worker, bool& workerGone, NamedEvent& crash, NamedEvent& restart, int waitMs) {
  const int64_t deadline = NowMs() + waitMs;
  for (;;) {
    // The end first: a crashing worker signals before it dies, so its crash
    // event is already visible below.
    if (!workerGone && Reaped(worker)) workerGone = true;
    if (crash.TryTake()) return Wake::kCrash;
    if (restart.TryTake()) return Wake::kRestart;
    if (workerGone) return Wake::kWorkerEnded;
    const int64_t left = deadline - NowMs();
    if (left <= 0) return Wake::kTimeout;
    SleepMs(static_cast<int>(left < kPollMs ? left : kPollMs));
  }
}

class LogDrain {
 public:
  LogDrain(const SupervisorOptions& o)
      : log_(0, o.names.logSection, o.names.logMutex),
        folderFd_(o.logFolder.empty() ? -1 : OpenOwnFolder(o.logFolder, false)) {}
  ~LogDrain() {
    if (fd_ >= 0) ::close(fd_);
    if (folderFd_ >= 0) ::close(folderFd_);
  }
  void Drain() {
    if (log_.GetUsedBytes() == 0) return;
    // Replaced on the first batch of this run, then kept open.
    if (fd_ < 0) fd_ = CreateFileIn(folderFd_, "vyrlog.log", O_RDWR);
    log_.SaveAsFile(fd_);
  }

 private:
  CFMappingLog log_;
  int folderFd_;
  int fd_ = -1;
};

}  // namespace

SupervisorResult RunSupervisor(const SupervisorOptions& options) {
  SupervisorResult result;
  LogDrain drain(options);

  // The events exist before the first worker starts: the worker opens the
  // crash event when it installs its handler, and a signal handler cannot
  // create one.
  NamedEvent crash;
  NamedEvent restart;
  const bool haveEvents = crash.Create(options.names.crashEvent) && restart.Create(options.names.restartEvent);
  NamedEvent none;
  NamedEvent& crashEvent = haveEvents ? crash : none;
  NamedEvent& restartEvent = haveEvents ? restart : none;

  bool restarted = false;
  pid_t worker = SpawnProcess(options.workerArgv(0), options.execPath);
  if (worker < 0) {
    result.ok = false;
    return result;
  }
  result.workersStarted = 1;

  for (int generation = 1;; ++generation) {
    int cycles = 0;
    bool relaunch = false;
    bool report = false;
    bool workerGone = false;
    for (;;) {
      const Wake wake = WaitOnce(worker, workerGone, crashEvent, restartEvent, options.waitMs);
      ++cycles;
      drain.Drain();
      if (wake == Wake::kTimeout) continue;
      if (wake == Wake::kCrash) {
        // A crash signal in the first wait after a restart is taken for the
        // end of the worker that asked for it, once.
        if (!restarted || cycles > 1) {
          report = true;
          break;
        }
        restarted = false;
        continue;
      }
      if (wake == Wake::kRestart) {
        restarted = true;
        relaunch = true;
      }
      break;
    }

    if (relaunch) {
      // Two workers at once would meet at the worker lock: the one that
      // asked for the restart ends first, and its log is still drained.
      while (!workerGone) {
        WaitOnce(worker, workerGone, none, none, options.waitMs);
        drain.Drain();
      }
      crashEvent.Reset();
      restartEvent.Reset();
      worker = SpawnProcess(options.workerArgv(generation), options.execPath);
      if (worker < 0) {
        result.ok = false;
        return result;
      }
      ++result.workersStarted;
      continue;
    }
    if (report) {
      // The crashed worker is on its way out; let its last lines land first.
      const int64_t deadline = NowMs() + options.waitMs;
      while (!workerGone && NowMs() < deadline) {
        workerGone = Reaped(worker);
        if (!workerGone) SleepMs(kPollMs);
      }
      drain.Drain();
      // The reporter is left to run on its own.
      result.reporterStarted = SpawnProcess(options.reporterArgv, options.execPath) >= 0;
    }
    return result;
  }
}

}  // namespace zida::app
