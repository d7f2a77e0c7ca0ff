/*
 * Entry point of zida-cli: takes the global --log option, sets up the log, then hands the
 * remaining words to the command named by the first of them. Each Run function gets the words
 * after the command, and its return value becomes the exit status, 0 to 3 as the usage text lists.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/SourceScan.h"
#include "core/Log.h"
#include "storage/DiskImage.h"

namespace {

const char* const kUsage =
    "Usage: zida-cli [--log FILE] COMMAND [ARGS]\n"
    "\n"
    "Recover files from disks, partitions and disk images. Sources are only read.\n"
    "\n"
    "Commands:\n"
    "  devices          the machine's disks and volumes, with their names for SOURCE\n"
    "  info SOURCE      what a disk, partition or image file is, and its size\n"
    "  scan SOURCE      read SOURCE once and list the partitions found, best first\n"
    "  list SOURCE [filters]     scan, then print the files of the chosen partitions\n"
    "  recover SOURCE --to DIR [filters] [--force]\n"
    "                   scan, then save the files of the chosen partitions\n"
    "  image SOURCE DEST [--map MAPFILE]\n"
    "                   copy a failing SOURCE into the image file DEST, good areas\n"
    "                   first, resumable; then scan DEST with --map MAPFILE\n"
    "\n"
    "Filters of list and recover: --name PATTERN, --type EXTLIST,\n"
    "--modified/--created/--accessed FROM..TO, --smaller/--bigger KB, --deleted-only;\n"
    "--partitions, --no-raw and --text choose what is scanned and built (COMMAND --help).\n"
    "\n"
    "SOURCE is an image file (raw/dd/ddrescue, split raw .001, E01, VHD, VHDX, VMDK,\n"
    "QCOW2), a block device path, or disk:N or vol:N as zida-cli devices lists them.\n"
    "An image made by zida-cli image or GNU ddrescue takes its map: --map MAPFILE.\n"
    "\n"
    "Options:\n"
    "  --log FILE       write the log there (default: $XDG_STATE_HOME/zida/zida-cli.log,\n"
    "                   else ~/.local/state/zida; as root only a folder root owns)\n"
    "  --help           show this text; COMMAND --help shows a command's options\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 done, 1 nothing found or refused, 2 usage or source error,\n"
    "3 cancelled (Ctrl-C).\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace zida::cli;
  Args rest;
  std::string logPath;
  bool logGiven = false;
  // --log is taken wherever it stands, even after the command: "scan img --log f" logs to f and
  // leaves "scan img".
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--log" || a.rfind("--log=", 0) == 0) {
      if (a == "--log") {
        if (i + 1 >= argc) {
          PrintError("--log needs a file name");
          return kExitUsage;
        }
        logPath = argv[++i];
      } else {
        // The "--log=" form may leave an empty path; it still counts as given, so the default path
        // is not used.
        logPath = a.substr(6);
      }
      logGiven = true;
      continue;
    }
    rest.push_back(a);
  }

  // Set the log up before anything can log, so no DefaultLog.log appears in
  // the user's folder.
  if (!logGiven) logPath = DefaultLogPath();
  // Logs at the warning level to the file sink.
  zida::InitLog(logPath, zida::kLogWarning, zida::kLogSinkFile);

  // With no command left, the usage text goes to stderr and the status is 2.
  if (rest.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string command = rest.front();
  // Help and version are recognised only as the first word; after a command, --help is left to
  // that command.
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  if (command == "--version") {
    std::printf("zida-cli %s\n", ZIDA_VERSION);
    std::string formats;
    // Joins the built-in formats with ", "; formats not built in follow one per line.
    for (const std::string& f : zida::BuiltInImageFormats()) formats += (formats.empty() ? "" : ", ") + f;
    std::printf("Image formats: %s\n", formats.c_str());
    const std::vector<std::string> missing = zida::MissingImageFormats();
    for (const std::string& m : missing) std::printf("Not built in: %s\n", m.c_str());
    return kExitDone;
  }
  // The command word is dropped, so the Run functions see only their own arguments.
  const Args args(rest.begin() + 1, rest.end());
  if (command == "info") return RunInfo(args);
  if (command == "devices") return RunDevices(args);
  if (command == "scan") return RunScan(args);
  if (command == "list") return RunList(args);
  if (command == "recover") return RunRecover(args);
  if (command == "image") return RunImage(args);
  // An unknown first word starting with '-' is reported as an option and anything else as a
  // command; both exit 2.
  if (command.rfind("-", 0) == 0) {
    PrintError("unknown option '" + command + "' (see zida-cli --help)");
  } else {
    PrintError("unknown command '" + command + "' (see zida-cli --help)");
  }
  return kExitUsage;
}
