#pragma once

#include <QString>
#include <vector>

#include "raw/RawScanSettings.h"

class QStackedWidget;

namespace zida::app {

class CDRPage;

// The page stack of the main window and the recovery mode. The first page is
// the home page; the last one is shown.
class CDRRecModeController {
 public:
  explicit CDRRecModeController(QStackedWidget* stack) : stack_(stack) {}
  virtual ~CDRRecModeController();
  CDRRecModeController(const CDRRecModeController&) = delete;
  CDRRecModeController& operator=(const CDRRecModeController&) = delete;

  virtual QString ModeIcon() const = 0;
  virtual QString ModeTitle(int modeIndex) const = 0;
  // Stores the mode and chooses every file type for the signature scan.
  virtual void SetMode(int mode);
  int Mode() const { return mode_; }
  const RawScanSettings& ScanSettings() const { return settings_; }

  // Hides the page shown and shows `page` on top.
  void Push(CDRPage* page);
  // Takes the top page off, shows the one below (telling it so) and destroys
  // the one taken off. Nothing happens with only the home page left.
  void Back();
  // Puts `page` in place of the page on top (the home page after a language change).
  void ReplaceTop(CDRPage* page);
  CDRPage* Top() const { return pages_.empty() ? nullptr : pages_.back(); }
  size_t Depth() const { return pages_.size(); }

 private:
  QStackedWidget* stack_;
  std::vector<CDRPage*> pages_;
  int mode_ = 0;
  RawScanSettings settings_ = DefaultRawScanSettings();
};

// This edition's controller: one mode, titled "Zida Zirir Adadidur".
class PartitionRecModeController : public CDRRecModeController {
 public:
  using CDRRecModeController::CDRRecModeController;
  QString ModeIcon() const override;
  QString ModeTitle(int modeIndex) const override;
};

}  // namespace zida::app
