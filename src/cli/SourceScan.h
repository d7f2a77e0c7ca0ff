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
#include "raw/RawFileSet.h"
#include "scan/IntelligentSearchController.h"
#include "search/FileSearch.h"
#include "storage/Source.h"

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

// The result of reading a source once.
struct SourceScan {
  // The carved files, shared by the controllers; outlives them.
  std::unique_ptr<CRawFileSet> rawSet = std::make_unique<CRawFileSet>();
  SearchControllerList controllers;
  SearchedPartitionList found;
  uint64_t rawFiles = 0;
  bool cancelled = false;  // Ctrl-C during the scan
  // The sectors the scan could not read; recovery does not ask for them again.
  CBadSectorMap badSectors;
};

// Scans the whole source with every engine, ranks what was found. Prints the
// "Scanning ..." line and the progress line on stderr. False (after an error
// line) when the scan could not start.
// `signatureScan` false leaves the signature (RAW) controller out.
bool ScanSource(const OpenedSource& opened, const std::string& command, bool signatureScan, SourceScan& out);

// Takes "--name VALUE" or "--name=VALUE" out of `args`. Returns false (with
// `error` set) when the value is missing or the option is given twice.
bool TakeOption(Args& args, const std::string& name, std::string* value, bool* given, std::string* error);

// The candidates to build: "suggested" (the first 8 suggested, as the
// lost-partition page checks them), "all" (every candidate the page lists
// with "Show More", at most 60), or at most 8 candidate numbers as scan
// prints them ("1,3"). False with `error` set for a bad list.
bool ChoosePartitions(const SearchedPartitionList& found, const std::string& choice,
                      std::vector<CSearchedPartitionInfo*>& chosen, std::string* error);

// Builds the trees of the chosen candidates under one "Root", showing the
// stage on a terminal; Ctrl-C cancels. Null root: nothing was built, or
// cancelled (then `cancelled` is set).
std::unique_ptr<CFileSystemNode> BuildTrees(const OpenedSource& opened, SourceScan& scan,
                                            const std::vector<CSearchedPartitionInfo*>& chosen, bool* cancelled);

// What list and recover share beyond the source: the candidate choice, the
// signature scan switch and the file filters.
struct TreeOptions {
  std::string partitions = "suggested";
  bool signatureScan = true;
  SearchCriteria criteria;  // not compiled
  bool filtered = false;    // some filter was given
};

// Takes --partitions, --no-raw, --name, --type, --modified/--created/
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

// Depth-first over the tree in child order, with each entry's path below
// Root ("1 NTFS/docs/a.txt"). `visit` answers false to stop.
void WalkTree(CFileNode& root, const std::function<bool(CFileNode&, const std::string& path)>& visit);

}  // namespace zida::cli

namespace zida::cli {

// Scan, candidate choice and tree building, as list and recover do them.
// Returns -1 with `root` set to go on, or the exit status after a message.
// Found partitions: the trees of the chosen ones under one "Root". None: the
// signature results alone ("Raw Files"). Nothing at all: a message and
// kExitNothing.
int ScanAndBuild(const OpenedSource& opened, const std::string& command, const TreeOptions& options,
                 SourceScan& scan, std::unique_ptr<CFileSystemNode>& root);

int RunList(const Args& args);
int RunRecover(const Args& args);

}  // namespace zida::cli
