#pragma once

#include <string>

namespace zida::app {

// Installs the worker's crash handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT on an alternate stack. On a crash it writes "vyrdump<n>.dmp" into
// `folder` (a text report: signal, fault address, backtrace, memory map);
// the folder must be this user's and closed to others, and is held open,
// then signals the crash event named `crashEventName` when it exists, and
// ends the process through the signal's default action. Everything that is
// not async-signal-safe happens here, at installation.
bool InstallCrashHandler(const std::string& folder, const std::string& crashEventName);

// Test hook: the worker crashes at once the way `how` says ("segv", "abort").
void CrashForTest(const std::string& how);

}  // namespace zida::app
