/*
 * Runs the scan command. It parses the source arguments, scans the whole source once under a
 * Ctrl-C guard, then prints the ranked candidates on stdout, either as an aligned table or as one
 * JSON object. The candidate list that both printers read belongs to the returned session, so the
 * session must stay alive until printing ends. Notes on unreadable sectors, cancellation and an
 * empty result go to stderr after stdout is flushed. The exit status tells cancelled, nothing
 * found and done apart.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/SourceScan.h"
#include "core/Text.h"
#include "core/Types.h"
#include "partition/SearchedPartitionInfo.h"
#include "scan/ScanProgress.h"
#include "devices/Source.h"

namespace zida::cli {

namespace {

const char* const kScanUsage =
    "Usage: zida-cli scan SOURCE [--json] [--map MAPFILE]\n"
    "\n"
    "Reads SOURCE once from the first sector to the last and lists the partitions\n"
    "found on it, existing or lost, best first. Ctrl-C stops the scan and lists\n"
    "what was found so far.\n"
    "\n"
    "Options:\n"
    "  --json   print the result as one JSON object on stdout\n"
    "  --map MAPFILE  the map of an image made by zida-cli image or GNU ddrescue:\n"
    "           what the copy could not read is known bad, not scanned as data\n";

std::string CandidateLabel(const CSearchedPartitionInfo& p) { return ToUtf8(p.GetLabel()); }

std::string U64(uint64_t v) { return std::to_string(v); }

// Rank is a fraction and lround rounds halves away from zero, so 0.874 gives 87 and 0.875 gives
// 88.
int SuggestedPercent(double rank) { return static_cast<int>(std::lround(rank * 100)); }

// Builds every cell as text first, because the column widths depend on all rows before any row can
// be printed.
void PrintTable(const SearchedPartitionList& found) {
  const std::vector<std::string> header = {"Partition", "Label",       "Start LBA",    "Size",
                                           "Suggested", "Files Match", "Folders Match"};
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < found.size(); ++i) {
    const CSearchedPartitionInfo& p = *found[i];
    char name[64];
    // Candidates are numbered from 1 in list order, the same numbers a --partitions list later
    // picks by.
    std::snprintf(name, sizeof name, "Partition %d %s", static_cast<int>(i + 1), FileSystemTypeName(p.fileSystem));
    rows.push_back({name, EscapeText(p.GetLabel()), U64(DisplayedStartLba(p)), FormatSize(SectorsToBytes(p.totalSectors)),
                    std::to_string(SuggestedPercent(p.rank)) + "%", U64(p.fileMatches), U64(p.folderMatches)});
  }
  // Each column is as wide as its widest cell, header included, so width minus cell size never
  // underflows when the pad is made.
  std::vector<size_t> width(header.size());
  for (size_t c = 0; c < header.size(); ++c) {
    width[c] = header[c].size();
    for (const auto& r : rows) width[c] = std::max(width[c], r[c].size());
  }
  // Suggested candidates in green, as the list draws them, on a terminal.
  const bool colour = ::isatty(STDOUT_FILENO) == 1;
  auto printRow = [&](const std::vector<std::string>& cells, bool green) {
    std::string line;
    for (size_t c = 0; c < cells.size(); ++c) {
      std::string cell = cells[c];
      // Numbers right-aligned, texts left-aligned.
      const bool number = c >= 2 && c != 3;
      const std::string pad(width[c] - cell.size(), ' ');
      line += number ? pad + cell : cell + pad;
      if (c + 1 < cells.size()) line += "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (green) line = "\033[32m" + line + "\033[0m";
    std::printf("%s\n", line.c_str());
  };
  printRow(header, false);
  // Row i comes from found[i], so the suggested flag is read at the same index; the header is
  // never coloured.
  for (size_t i = 0; i < rows.size(); ++i) printRow(rows[i], colour && found[i]->suggested == 1);
}

// Builds the whole object in one string and writes it with a single fputs; numbers go in bare
// through U64 and texts go through JsonQuoted.
void PrintJson(const std::string& source, uint64_t sectors, const SearchedPartitionList& found, uint64_t rawFiles,
               const CBadSectorMap& badSectors) {
  std::string out = "{\"source\": " + JsonQuoted(source) + ", \"sectors\": " + U64(sectors) + ", \"candidates\": [";
  for (size_t i = 0; i < found.size(); ++i) {
    const CSearchedPartitionInfo& p = *found[i];
    char rank[32];
    // Unlike the rounded percent in the table, rank keeps six fixed decimals, so 0.5 is written as
    // 0.500000.
    std::snprintf(rank, sizeof rank, "%.6f", p.rank);
    if (i) out += ", ";
    out += "{\"index\": " + U64(i + 1);
    out += ", \"file_system\": " + JsonQuoted(FileSystemTypeName(p.fileSystem));
    out += ", \"label\": " + JsonQuoted(CandidateLabel(p));
    out += ", \"start_lba\": " + U64(DisplayedStartLba(p));
    out += ", \"start\": " + U64(p.start);
    out += ", \"first_data_sector\": " + U64(p.firstDataSector);
    out += ", \"total_sectors\": " + U64(p.totalSectors);
    out += ", \"size_bytes\": " + U64(SectorsToBytes(p.totalSectors));
    out += std::string(", \"rank\": ") + rank;
    out += std::string(", \"suggested\": ") + (p.suggested == 1 ? "true" : "false");
    out += ", \"score\": " + U64(p.score);
    out += ", \"files_match\": " + U64(p.fileMatches);
    out += ", \"folders_match\": " + U64(p.folderMatches) + "}";
  }
  out += "], \"raw_files\": " + U64(rawFiles);
  // Each bad range is written as a [start, length] pair; with no ranges the array is empty but the
  // count is still written.
  const std::vector<SectorRange> bad = badSectors.Ranges();
  out += ", \"bad_sectors\": {\"count\": " + U64(badSectors.SectorCount()) + ", \"ranges\": [";
  for (size_t i = 0; i < bad.size(); ++i)
    out += (i ? ", [" : "[") + U64(bad[i].start) + ", " + U64(bad[i].length) + "]";
  out += "]}}\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int RunScan(const Args& args) {
  SourceCommand parsed;
  // A status of zero or more ends the command with that status; only a negative one goes on with
  // the parsed source.
  if (const int status = ParseSourceCommand(args, "scan", kScanUsage, {"--json"}, &parsed); status >= 0) return status;
  const bool json = parsed.flags.count("--json") != 0;
  const OpenedSource& opened = parsed.opened;
  IStorageDev* device = opened.device.get();
  const uint64_t sectors = device->GetSectorCount();

  // The guard lives only for the scan, so Ctrl-C is caught while scanning and the earlier SIGINT
  // handler is back before printing.
  std::unique_ptr<CScanSession> session;
  {
    InterruptGuard guard;
    session = ScanSource(opened, "scan", DefaultRawScanSettings());
    // Null means the scan thread could not start; ScanSource has already printed the reason.
    if (!session) return kExitUsage;
  }
  // These values belong to the session, which stays alive until the function returns.
  const SearchedPartitionList& found = session->Candidates();
  const bool cancelled = session->Cancelled();
  const uint64_t rawFiles = session->ListedRawFiles();

  if (json) {
    PrintJson(opened.path, sectors, found, rawFiles, session->BadSectors());
  } else {
    PrintTable(found);
  }
  // Flushing stdout first keeps the table or JSON ahead of the stderr notes when both reach one
  // terminal.
  std::fflush(stdout);
  PrintUnreadableSectors("scan", *session);
  // Cancellation is checked before emptiness, so an interrupted scan that found nothing still
  // returns kExitCancelled.
  if (cancelled) {
    PrintError("scan: cancelled; the list holds what was found until then");
    return kExitCancelled;
  }
  if (found.empty()) {
    PrintError("scan: no partitions found");
    return kExitNothing;
  }
  return kExitDone;
}

}  // namespace zida::cli
