#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/process/ProcessEnv.h"

namespace zida::app {

struct SupervisorOptions {
  ProcessNames names;
  // Folder of "vyrlog.log", this user's alone; empty or unsafe: no log file
  // is kept.
  std::string logFolder;
  // The program file the worker and the reporter are started from; empty:
  // argv[0] of their command lines.
  std::string execPath;
  // The command line of the n-th worker (0 first) and of the reporter.
  std::function<std::vector<std::string>(int generation)> workerArgv;
  std::vector<std::string> reporterArgv;
  int waitMs = 5000;
};

struct SupervisorResult {
  bool ok = true;  // false when a worker could not be started
  int workersStarted = 0;
  bool reporterStarted = false;
};

// The launcher's loop: owns the shared log area and the crash and restart
// events, runs one worker at a time, drains the worker's log into
// "vyrlog.log" at least every waitMs, starts a fresh worker on request and
// the reporter after a crash. Returns when the worker ends on its own, after
// the reporter was started, or when a worker could not be started.
SupervisorResult RunSupervisor(const SupervisorOptions& options);

}  // namespace zida::app
