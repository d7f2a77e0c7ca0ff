#pragma once

#include <QDialog>
#include <QString>
#include <atomic>

#include "catalogue/SaveChecks.h"
#include "session/DiskImaging.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace zida::app {

// The "Creating disk image" window: what is copied, unreadable and left, the
// speed, the elapsed time and the time left. Cancel stops the copy after a
// question; the map keeps where it stopped. The copy calls it on its own
// thread; what it shows reaches the window as queued calls.
class CImagingDialog : public QDialog, public IImagingCallback {
  Q_OBJECT
 public:
  explicit CImagingDialog(QWidget* parent);

  void OnProgress(const ImagingProgress& progress) override;
  bool IsCancelled() override { return cancel_.load(); }
  // Asks the stop question; true when the copy was told to stop.
  Q_INVOKABLE bool AskCancel();
  // The figures as shown: copied, unreadable, remaining, speed, elapsed, left.
  QStringList Figures() const;

 protected:
  void reject() override { AskCancel(); }

 private:
  void Show(const ImagingProgress& progress);

  QLabel* copied_;
  QLabel* bad_;
  QLabel* remaining_;
  QLabel* speed_;
  QLabel* elapsed_;
  QLabel* left_;
  QProgressBar* bar_;
  QPushButton* cancel_button_;
  std::atomic<bool> cancel_{false};
};

struct DiskImageOutcome {
  bool made = false;  // the copy ran (finished or stopped) and the image can be scanned
  bool scan = false;  // the user chose "Scan the image"
  QString image;
  QString map;
};

// Copies `device` into the image file `imagePath` (its map beside it), after
// the checks saving makes on a destination, under the imaging window over
// `mainWindow`'s disabled `blocked` widget; then says how it went and offers
// to scan the image. `onSource` tells which destinations lie on the device.
DiskImageOutcome CreateDiskImageWithWindow(QWidget* mainWindow, QWidget* blocked, IStorageDev& device,
                                           const QString& imagePath, const DestinationOnSource& onSource);

}  // namespace zida::app
