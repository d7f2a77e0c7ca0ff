#pragma once

// What scan, list and recover share: Ctrl-C handling, the whole-source scan
// with its terminal progress line, the choice of candidates and the building
// of their trees.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/FileNode.h"
#include "cli/CliCommon.h"
#include "partition/SearchedPartitionInfo.h"
#include "search/FileSearch.h"
#include "session/ScanSession.h"
#include "devices/Source.h"

namespace zida::cli {

// Ctrl-C sets a flag that long work polls; a second Ctrl-C ends the program
// at once. Installed for the lifetime of the guard.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};
bool Interrupted();

// True when progress may be drawn: stderr is a terminal.
bool ProgressOnTerminal();

// Scans the whole source with every engine, ranks what was found. Prints the
// "Scanning ..." line and the progress line on stderr; Ctrl-C cancels. Null
// (after an error line) when the scan could not start.
std::unique_ptr<CScanSession> ScanSource(const OpenedSource& opened, const std::string& command,
                                         RawScanSettings settings);

// "COMMAND: N unreadable sector(s) in M range(s); they read as zeros" on
// stderr, when the source had any so far.
void PrintUnreadableSectors(const std::string& command, const CScanSession& session);

// Takes "--name VALUE" or "--name=VALUE" out of `args`. Returns false (with
// `error` set) when the value is missing or the option is given twice.
bool TakeOption(Args& args, const std::string& name, std::string* value, bool* given, std::string* error);

// The candidates to build: "suggested" (the first 8 suggested, as the
// lost-partition page checks them), "all" (every candidate the page lists
// with "Show More", at most 60), or at most 8 candidate numbers as scan
// prints them ("1,3"). False with `error` set for a bad list.
bool ChoosePartitions(const CScanSession& session, const std::string& choice,
                      std::vector<CSearchedPartitionInfo*>& chosen, std::string* error);

// What list and recover share beyond the source: the candidate choice, the
// signature scan switch and the file filters.
struct TreeOptions {
  std::string partitions = "suggested";
  RawScanSettings scan = DefaultRawScanSettings();
  SearchCriteria criteria;  // not compiled
  bool filtered = false;    // some filter was given
};

// Takes --partitions, --no-raw, --text, --name, --type, --modified/--created/
// --accessed FROM..TO, --smaller/--bigger KB and --deleted-only out of
// `args`. False with `error` set for a bad value.
bool TakeTreeOptions(Args& args, TreeOptions* options, std::string* error);

// The help text of those options.
extern const char* const kTreeOptionsHelp;

// "jpg,png", "*.jpg;*.png" or ".jpg" -> "*.jpg;*.png"; empty for a list without items.
std::u16string ExtensionList(const std::string& text);
// "YYYY-MM-DD..YYYY-MM-DD", either side may be empty; the end day is
// included whole. False for anything else.
bool ParseDateRange(const std::string& text, DateRange* range);


}  // namespace zida::cli

namespace zida::cli {

// Scan, candidate choice and tree building, as list and recover do them.
// Returns -1 with `root` set to go on, or the exit status after a message.
// Found partitions: the trees of the chosen ones under one "Root". None: the
// signature results alone ("Raw Files"). Nothing at all: a message and
// kExitNothing.
int ScanAndBuild(const OpenedSource& opened, const std::string& command, const TreeOptions& options,
                 std::unique_ptr<CScanSession>& session, std::unique_ptr<CFileSystemNode>& root);

// The source questions of saving: a destination on a disk or partition being
// recovered is refused unless `force`; nothing lies on an image file.
SaveCheckContext SourceCheckContext(const OpenedSource& opened, bool force);

int RunList(const Args& args);
int RunRecover(const Args& args);

}  // namespace zida::cli
