#pragma once

#include <QString>
#include <QWidget>
#include <memory>

#include "catalogue/FileNode.h"
#include "session/ScanSession.h"

class QPushButton;
class QLabel;

namespace zida::app {

// A device that was scanned, with what keeps it open and the scan's results.
// The pages after the home page share it.
struct ScannedSource {
  std::shared_ptr<void> owner;  // keeps `device` alive (an inventory, an opened image)
  IStorageDev* device = nullptr;
  bool wholeDisk = true;  // a disk or image, not a volume
  // What the lost-partition page calls the device: a disk's display name, an
  // image's file name or a volume's "mount point: label (file system)"; the
  // disk's number (-1 for an image); a volume's mount point ("" when none).
  QString name;
  int diskNumber = -1;
  QString mountPoint;
  // Which destinations lie on the scanned medium; empty for an image file,
  // which is only read.
  DestinationOnSource onSource;
  // Sectors known unreadable before the scan (an image's rescue map).
  CBadSectorMap knownBad;
  std::unique_ptr<CScanSession> session;
};

// One page of the main window's page stack.
class CDRPage : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // False when the user wants to stay (a page with results asks first).
  virtual bool CanLeave() { return true; }
  // The page is on top again after the one above it was taken off.
  virtual void OnShownAgain() {}
};

// The strip at the top of every page: short product name, language button,
// "Rate us", "More", and on the home page the refresh button.
class CHeadBar : public QWidget {
  Q_OBJECT
 public:
  CHeadBar(bool withRefresh, QWidget* parent);
 signals:
  void RefreshClicked();
  void LanguageChosen(uint32_t number);
};

// "Back" and "Next" at the bottom right of the later pages.
class CNavButtons : public QWidget {
  Q_OBJECT
 public:
  explicit CNavButtons(QWidget* parent);
  QPushButton* back() const { return back_; }
  QPushButton* next() const { return next_; }

 private:
  QPushButton* back_;
  QPushButton* next_;
};

// Makes the pages that follow a scan without the home page knowing them.
class INewPage {
 public:
  virtual ~INewPage() = default;
  virtual CDRPage* NewFullScanPage(std::shared_ptr<ScannedSource> source) = 0;
  virtual CDRPage* NewFileBrowserPage(std::unique_ptr<CFileSystemNode> root, std::shared_ptr<ScannedSource> source) = 0;
};

// Shows the found files of a volume scan.
class IGotoFileBrowserPage {
 public:
  virtual ~IGotoFileBrowserPage() = default;
  virtual void GotoFileBrowserPage(std::unique_ptr<CFileSystemNode> root, std::shared_ptr<ScannedSource> source) = 0;
};

// Sets a control's accessible name (and, for a label whose text changes, a
// fixed description of what it shows).
void Name(QWidget* widget, const QString& name, const QString& description = {});

QString FromU16(std::u16string_view text);

// Puts `text` on a button of fixed size. A translation too long for it is
// elided, and the tooltip then holds it in full (before `tip`, if any).
void FitButtonText(QPushButton* button, const QString& text, const QString& tip = {});

// Asks whether to leave a page with results (string 190).
bool AskLeaveResults(QWidget* parent);

}  // namespace zida::app
