/*
 * Builds the page that lists what a scan recognised: a frame of head bar, padded body and
 * navigation buttons around a tree with one row per candidate. BeginFrame must run before the body
 * is filled and EndFrame after it, so the buttons sit at the bottom. Back goes through CanLeave,
 * which asks the user (string 190) before the controller steps back.
 */
#include "app/ResultPages.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/Config.h"
#include "app/ListModel.h"
#include "app/ModeController.h"
#include "app/Resources.h"
#include "core/Types.h"

namespace zida::app {

namespace {

// The frame of a page that follows a scan: the head bar above the body,
// Back (asking first) and Next below it.
QVBoxLayout* BeginFrame(CDRPage* page) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new CHeadBar(false, page));
  auto* body = new QVBoxLayout;
  body->setContentsMargins(16, 12, 16, 12);
  // Stretch 1 gives the body all the height the head bar does not take.
  layout->addLayout(body, 1);
  return body;
}

void EndFrame(CDRPage* page, QVBoxLayout* body, CDRRecModeController& controller) {
  auto* nav = new CNavButtons(page);
  // Next is disabled on every page framed here; only Back is wired.
  nav->next()->setEnabled(false);
  // The controller is captured by reference, so it must outlive the page and its buttons.
  QObject::connect(nav->back(), &QPushButton::clicked, page, [page, &controller] {
    if (page->CanLeave()) controller.Back();
  });
  body->addWidget(nav);
}

}  // namespace

bool AskLeaveResults(QWidget* parent) {
  // No is the default button; only an explicit Yes returns true.
  return QMessageBox::question(parent, GetConfig().ProductTitle(), LoadStr(190), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

CCandidateListPage::CCandidateListPage(std::shared_ptr<ScannedSource> source, CDRRecModeController& controller)
    : source_(std::move(source)) {
  setObjectName(QStringLiteral("CandidatePage"));
  QVBoxLayout* body = BeginFrame(this);
  auto* heading = new QLabel(LoadStr(292), this);
  Name(heading, heading->text());
  body->addWidget(heading);

  auto* list = new QTreeWidget(this);
  list->setObjectName(QStringLiteral("CandidateList"));
  list->setRootIsDecorated(false);
  list->setHeaderLabels({LoadStr(296), LoadStr(189), LoadStr(297), LoadStr(298), LoadStr(299)});
  Name(list, LoadStr(292));
  // Numbers start at 1 in the order Candidates() returns them, so the third row reads "3 "
  // followed by its file-system name.
  int number = 0;
  for (const auto& candidate : source_->session->Candidates()) {
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, QStringLiteral("%1 %2").arg(++number).arg(QString::fromUtf8(FileSystemTypeName(candidate->fileSystem))));
    item->setText(1, FromU16(candidate->GetLabel()));
    item->setText(2, QString::number(candidate->start));
    // The sector count is turned into bytes first and then into a size text.
    item->setText(3, SizeText(SectorsToBytes(candidate->totalSectors)));
    // The check mark appears only when suggested is exactly 1.
    item->setText(4, candidate->suggested == 1 ? QStringLiteral("\u2713") : QString());
  }
  body->addWidget(list, 1);
  EndFrame(this, body, controller);
}

bool CCandidateListPage::CanLeave() { return AskLeaveResults(this); }

}  // namespace zida::app
