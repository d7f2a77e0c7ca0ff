#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "catalogue/BuildProgress.h"
#include "scan/IntelligentSearchController.h"
#include "scan/ScanProgress.h"
#include "session/ScanSession.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace zida::app {

// The scanning window ("Full Scan"): a bar of at most 1000 steps, elapsed time
// and time left, and Cancel guarded by a question. The scan calls it on its
// own thread; what it shows reaches the window as queued calls.
class CIntelligentSearchingDialog : public QDialog, public CIntelligentSearchCallbackBase {
  Q_OBJECT
 public:
  explicit CIntelligentSearchingDialog(QWidget* parent);

  void OnScanBegin(uint64_t start, uint64_t end) override;
  void OnScanProgress(uint64_t position) override;

  // Asks the cancel question; true when the user said yes (the scan is then
  // told to stop).
  bool AskCancel();
  int BarMaximum() const;
  int BarValue() const;
  QString TimeLeftText() const;

 protected:
  void reject() override;

 private:
  void Refresh(int value, int maximum, QString left);
  void Tick();

  std::mutex lock_;
  CScanProgress progress_;
  QLabel* elapsed_;
  QLabel* left_;
  QProgressBar* bar_;
  QPushButton* cancel_;
};

// The "Building directory tree" window: the stage text, a bar, the elapsed
// time and Cancel ("Abort building?"). The build calls its view methods on
// the worker thread.
class CBuildingDialog : public QDialog, public IBuildProgressView {
  Q_OBJECT
 public:
  explicit CBuildingDialog(QWidget* parent);

  void SetStageText(std::u16string_view text) override;
  void SetElapsedText(std::u16string_view text) override;
  void SetRange(uint32_t range) override;
  void Advance(uint32_t delta) override;
  void SetPosition(uint32_t position) override;
  void ResetPosition() override;
  void Close() override {}

  // The progress callback of one tree build, bound to this window.
  std::unique_ptr<IDIRBuildCallback> MakeCallback();
  bool CancelRequested() const { return cancel_.load(); }
  bool AskCancel();
  QString StageText() const;

 protected:
  void reject() override;

 private:
  QLabel* stage_;
  QLabel* elapsed_;
  QProgressBar* bar_;
  QPushButton* cancelButton_;
  QElapsedTimer clock_;
  std::atomic<bool> cancel_{false};
};

// Runs `work` on a worker thread while `dialog` is shown modally over a
// disabled `blocked` widget, and closes the dialog when the work is over. The
// user-interface thread keeps handling events all the while.
void RunWithDialog(QDialog& dialog, QWidget* blocked, const std::function<void()>& work);

// Scans `device` with the scanning window over `mainWindow`'s disabled
// `blocked` widget. Null when the scan could not start.
// `knownBad` (may be null): sectors known unreadable before the scan begins.
std::unique_ptr<CScanSession> ScanWithWindow(QWidget* mainWindow, QWidget* blocked, IStorageDev* device,
                                             const RawScanSettings& settings, const CBadSectorMap* knownBad = nullptr);

// Builds the result tree of `chosen` (or of the carved files alone when the
// scan found no partition) under the building window.
ResultTree BuildTreeWithWindow(QWidget* mainWindow, QWidget* blocked, CScanSession& session,
                               const std::vector<CSearchedPartitionInfo*>& chosen);

// The main window is being closed during long work: asks the open progress
// window's cancel question; true when the work was told to stop.
bool AskCancelOpenProgressWindow();
bool ProgressWindowOpen();

}  // namespace zida::app
