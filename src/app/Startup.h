#pragma once

namespace zida::app {

// One executable, three roles chosen by the first argument: none starts the
// launcher, "-run" the worker with the main window, "-report" the reporter.
int Main(int argc, char** argv);

}  // namespace zida::app
