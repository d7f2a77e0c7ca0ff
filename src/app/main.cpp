/*
 * Entry point: hands the command line to the app's Main and returns its exit code.
 */
#include "app/Startup.h"

int main(int argc, char** argv) { return zida::app::Main(argc, argv); }
