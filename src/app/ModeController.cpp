/*
 * Keeps a QStackedWidget in step with a vector of pages, whose last element is the page shown.
 * Push adds and shows a page; Back and ReplaceTop take the top one off; the destructor empties the
 * vector. SetMode also resets the chosen file types of the scan settings.
 */
#include "app/ModeController.h"

#include <QApplication>
#include <QStackedWidget>

#include "app/Page.h"
#include "app/Resources.h"

namespace zida::app {

CDRRecModeController::~CDRRecModeController() {
  // Pages are taken from the top down, and each leaves the stack widget before it is deleted.
  while (!pages_.empty()) {
    CDRPage* page = pages_.back();
    pages_.pop_back();
    stack_->removeWidget(page);
    delete page;
  }
}

void CDRRecModeController::SetMode(int mode) {
  mode_ = mode;
  settings_.chosenTypes.clear();
  ChooseAllFileTypes(settings_);
}

void CDRRecModeController::Push(CDRPage* page) {
  pages_.push_back(page);
  stack_->addWidget(page);
  stack_->setCurrentWidget(page);
}

void CDRRecModeController::Back() {
  if (pages_.size() < 2) return;
  CDRPage* removed = pages_.back();
  pages_.pop_back();
  CDRPage* shown = pages_.back();
  // The page below is shown and told it is on top before the removed page is deleted, so the
  // switch does not wait on the deletion, which runs under the wait cursor.
  stack_->setCurrentWidget(shown);
  shown->OnShownAgain();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  stack_->removeWidget(removed);
  delete removed;
  QApplication::restoreOverrideCursor();
}

void CDRRecModeController::ReplaceTop(CDRPage* page) {
  if (!pages_.empty()) {
    CDRPage* old = pages_.back();
    pages_.pop_back();
    stack_->removeWidget(old);
    // deleteLater defers the destruction to the event loop, so code still running on the old page
    // in this call can return first.
    old->deleteLater();
  }
  Push(page);
}

QString PartitionRecModeController::ModeIcon() const { return QStringLiteral(":/images/mode.svg"); }
QString PartitionRecModeController::ModeTitle(int) const { return LoadStr(508); }

}  // namespace zida::app
