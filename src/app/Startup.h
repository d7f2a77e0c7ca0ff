#pragma once

namespace zida::app {

// One executable, three roles chosen by the first argument: none starts the
// launcher, "-run" the worker with the main window ("-run PATH" opens that
// image), "-report" the reporter. Anything else is logged and ends.
//
// Files: the log of every role but the worker, the worker's drained log, the
// crash reports and the report archive are in the state folder
// ($XDG_STATE_HOME/zida or ~/.local/state/zida; as root only a folder root
// owns, else root's own home's). The lock files are in $XDG_RUNTIME_DIR when
// it is this user's alone, else /run/zida for root (/tmp/zida-<uid> for
// others); a lock folder that is not safe stops the program with a message.
//
// Environment read here:
//   ZIDA_ALLOW_NON_ROOT=1   the launcher runs without root (tests; disks then
//                           stay unreadable). Read by the launcher only.
//   ZIDA_INSTANCE_SUFFIX    appended to the names of the lock files, events
//                           and the shared log area, so tests never meet a
//                           running program ([A-Za-z0-9._-], at most 64).
//   ZIDA_NO_MESSAGE_BOX=1   start-up messages go to stderr only (tests).
//   ZIDA_TEST_WORKER        test hook of "-run" after its lock and crash
//                           handler: "exit", "hold", "restart" (signals the
//                           restart event and ends), "segv" or "abort".
int Main(int argc, char** argv);

}  // namespace zida::app
