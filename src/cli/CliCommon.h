#pragma once

#include <set>
#include <string>
#include <vector>

#include "devices/Source.h"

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

// The arguments of a command that reads one SOURCE, and the source opened.
struct SourceCommand {
  OpenedSource opened;
  std::set<std::string> flags;  // the flags given, from those the command knows
};

// Parses "COMMAND [flags] SOURCE" and opens SOURCE. Returns -1 to go on with
// `out` filled, or the exit status after printing help or one error line.
int ParseSourceCommand(const Args& args, const char* command, const char* usage,
                       const std::set<std::string>& knownFlags, SourceCommand* out);

// A JSON string literal of UTF-8 text: the escapes JSON requires, and \u
// escapes for C1 and bidi controls as well (IsControlOrBidi).
std::string JsonQuoted(const std::string& text);

int RunInfo(const Args& args);
int RunDevices(const Args& args);
int RunScan(const Args& args);

}  // namespace zida::cli
