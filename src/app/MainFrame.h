#pragma once

#include <QMainWindow>
#include <memory>

#include "app/DeviceListModel.h"
#include "app/ModeController.h"
#include "app/Page.h"

class QStackedWidget;

namespace zida::app {

class CHardDrivePage;

// The main window: the page stack under the mode controller, the scan flow
// that leads from a device to the next page, and the language change.
class CHardDriveMainFrame : public QMainWindow, public INewPage, public IGotoFileBrowserPage {
  Q_OBJECT
 public:
  // `loader` lists the devices of the home page (the machine's, or a test's).
  explicit CHardDriveMainFrame(DriveLoader loader = LoadMachineDrives);
  ~CHardDriveMainFrame() override;

  CDRRecModeController& Controller() { return *controller_; }
  CHardDrivePage* HomePage() const;
  const DriveLoader& Loader() const { return loader_; }
  // The widget disabled while long work runs.
  QWidget* Pages() const;
  // The user closed the window during long work and agreed to stop it: the
  // window closes once that work has ended.
  bool CloseRequested() const { return closeWhenIdle_; }

  // Runs the language set-up with `number` and rebuilds the home page; false
  // (after "Set locale failed.") when the language could not be loaded.
  bool ChangeLanguage(uint32_t number);

  // The disk scan and volume scan: the scanning window, then the
  // lost-partition page, or the carved files alone, or the "nothing found" message.
  void ScanSource(std::shared_ptr<ScannedSource> source);
  // Opens an image file by path and runs the disk scan over it; a source that
  // cannot be opened is reported in a message.
  // `mapPath`: the image's rescue map; empty: the map beside the image
  // ("disk.img" -> "disk.map") when there is one.
  void ScanImageFile(const QString& path, const QString& mapPath = {});
  // "Create disk image...": asks for the image file (unless given), copies
  // the source into it under the imaging window, then scans the copy if the
  // user asks.
  void CreateDiskImage(std::shared_ptr<ScannedSource> source, QString imagePath = {});

  CDRPage* NewFullScanPage(std::shared_ptr<ScannedSource> source) override;
  CDRPage* NewFileBrowserPage(std::unique_ptr<CFileSystemNode> root, std::shared_ptr<ScannedSource> source) override;
  void GotoFileBrowserPage(std::unique_ptr<CFileSystemNode> root, std::shared_ptr<ScannedSource> source) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  DriveLoader loader_;
  QStackedWidget* stack_;
  std::unique_ptr<PartitionRecModeController> controller_;
  // The user closed the window during long work and agreed to stop it.
  bool closeWhenIdle_ = false;
};

}  // namespace zida::app
