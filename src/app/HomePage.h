#pragma once

#include <QDialog>
#include <memory>

#include "app/DeviceListModel.h"
#include "app/Page.h"

class QMenu;
class QPushButton;
class QVBoxLayout;

namespace zida::app {

class CHardDriveMainFrame;
class CListAdapter;
class CListView;

// The home page: head bar, the mode button, the machine's drives with a
// "SCAN" button per row, and "Open disk image...".
class CHardDrivePage : public CDRPage {
  Q_OBJECT
 public:
  explicit CHardDrivePage(CHardDriveMainFrame* frame);

  // Command 140: (re)loads the device list; the first load of the process
  // waits under the "Loading drives" window while a worker thread lists them.
  void LoadDevices();
  // The "SCAN" button of a row.
  void ScanRow(int row);
  // "Open disk image...": asks for a file and scans it.
  void OpenImage();
  // The menu of a row: "Create disk image...". The caller owns it.
  QMenu* RowMenu(int row);
  // "Create disk image..." of a row.
  void CreateImageOfRow(int row);
  // The device of a row, as a source to scan or copy; null when it has none.
  std::shared_ptr<ScannedSource> SourceOfRow(int row) const;

  CListView* List() const { return list_; }
  FileTypeRecvListModel* Model() const { return model_.get(); }
  QPushButton* ModeButton() const { return modeButton_; }

 private:
  CHardDriveMainFrame* frame_;
  QVBoxLayout* listArea_;
  QPushButton* modeButton_;
  CListView* list_ = nullptr;
  CListAdapter* adapter_ = nullptr;
  std::shared_ptr<FileTypeRecvListModel> model_;
};

// Waits for the first device list; it has no way to be closed early.
class CLoadingDrivesDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CLoadingDrivesDialog(QWidget* parent);

 protected:
  void reject() override {}
};

}  // namespace zida::app
