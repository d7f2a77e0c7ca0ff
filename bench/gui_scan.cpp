// The desktop program's scan path (worker thread, scanning window, queued
// progress) against the terminal's (the same session run without a window)
// on one image, alternating, so that both see the same page cache.
//   zida_gui_scan IMAGE [ROUNDS]
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

#include "app/MainFrame.h"
#include "app/ProgressDialogs.h"
#include "app/Resources.h"
#include "devices/Source.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE [ROUNDS]\n", argv[0]);
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  zida::app::InitAppResources();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  zida::OpenedSource source = zida::OpenSource(argv[1]);
  if (!source) {
    std::fprintf(stderr, "%s\n", source.error.c_str());
    return 2;
  }
  zida::app::CHardDriveMainFrame frame([] { return std::make_shared<zida::app::DeviceInventory>(); });
  frame.show();
  const auto settings = frame.Controller().ScanSettings();
  double gui = 0, cli = 0;
  size_t guiFound = 0, cliFound = 0;
  for (int i = 0; i < rounds; ++i) {
    QElapsedTimer clock;
    clock.start();
    auto session = zida::app::ScanWithWindow(&frame, frame.Pages(), source.device.get(), settings);
    gui += clock.nsecsElapsed() / 1e9;
    guiFound = session ? session->Candidates().size() : 0;

    clock.restart();
    zida::CScanSession plain(source.device.get(), settings);
    plain.Run(nullptr);
    cli += clock.nsecsElapsed() / 1e9;
    cliFound = plain.Candidates().size();
  }
  std::printf("image %s, %d rounds\n", argv[1], rounds);
  std::printf("desktop scan: %.3f s per scan, %zu candidates\n", gui / rounds, guiFound);
  std::printf("plain scan:   %.3f s per scan, %zu candidates\n", cli / rounds, cliFound);
  std::printf("ratio: %.3f\n", cli > 0 ? gui / cli : 0.0);
  return 0;
}
