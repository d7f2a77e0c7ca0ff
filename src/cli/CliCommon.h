#pragma once

#include <string>
#include <vector>

namespace zida::cli {

// Exit statuses of every command.
enum ExitStatus : int { kExitDone = 0, kExitNothing = 1, kExitUsage = 2, kExitCancelled = 3 };

// One line on stderr, prefixed with the program name.
void PrintError(const std::string& message);

// Where the process log goes: --log, else $XDG_STATE_HOME/zida/zida-cli.log,
// else ~/.local/state/zida/zida-cli.log. Creates the folder.
std::string DefaultLogPath();
bool MakeDirectories(const std::string& path);

using Args = std::vector<std::string>;

int RunInfo(const Args& args);
int RunScan(const Args& args);

}  // namespace zida::cli
