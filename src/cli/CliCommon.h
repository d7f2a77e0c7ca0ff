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

// The default log: zida-cli.log in the state folder (StateFolder: as root,
// never a folder of the invoking user's). "" when there is none.
std::string DefaultLogPath();

using Args = std::vector<std::string>;

// The arguments of a command that reads one SOURCE, and the source opened.
struct SourceCommand {
  OpenedSource opened;
  std::set<std::string> flags;  // the flags given, from those the command knows
};

// Parses "COMMAND [flags] SOURCE [--map MAPFILE]" and opens SOURCE; a map
// (of an image made by a rescue copy) marks the sectors the copy could not
// read as bad, so that they are not scanned as data and the files on them are
// reported incomplete. Returns -1 to go on with
// `out` filled, or the exit status after printing help or one error line.
int ParseSourceCommand(const Args& args, const char* command, const char* usage,
                       const std::set<std::string>& knownFlags, SourceCommand* out);

// A JSON string literal of UTF-8 text: the escapes JSON requires, and \u
// escapes for C1 and bidi controls as well (IsControlOrBidi).
std::string JsonQuoted(const std::string& text);

int RunInfo(const Args& args);
int RunDevices(const Args& args);
int RunScan(const Args& args);
int RunImage(const Args& args);

}  // namespace zida::cli
