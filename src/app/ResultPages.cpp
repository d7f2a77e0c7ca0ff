#include "app/ResultPages.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/Config.h"
#include "app/ListModel.h"
#include "app/ModeController.h"
#include "app/Resources.h"

namespace zida::app {

namespace {

constexpr int kNodeRole = Qt::UserRole + 1;

QString NodeName(const CFileNode* node) {
  const IFileProperties* p = node->GetProperties();
  if (node->IsFileSystemNode()) {
    const auto* volume = static_cast<const CFileSystemNode*>(node);
    if (p && p->GetNameLength()) return QString::fromUtf16(p->GetName(), p->GetNameLength());
    return FromU16(volume->GetVolumeLabel());
  }
  return p ? QString::fromUtf16(p->GetName(), p->GetNameLength()) : QString();
}

// The frame of a page that follows a scan: the head bar above the body,
// Back (asking first) and Next below it.
QVBoxLayout* BeginFrame(CDRPage* page) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new CHeadBar(false, page));
  auto* body = new QVBoxLayout;
  body->setContentsMargins(16, 12, 16, 12);
  layout->addLayout(body, 1);
  return body;
}

void EndFrame(CDRPage* page, QVBoxLayout* body, CDRRecModeController& controller) {
  auto* nav = new CNavButtons(page);
  nav->next()->setEnabled(false);
  QObject::connect(nav->back(), &QPushButton::clicked, page, [page, &controller] {
    if (page->CanLeave()) controller.Back();
  });
  body->addWidget(nav);
}

}  // namespace

bool AskLeaveResults(QWidget* parent) {
  return QMessageBox::question(parent, GetConfig().ProductTitle(), LoadStr(190), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

CResultTreePage::CResultTreePage(std::unique_ptr<CFileSystemNode> root, std::shared_ptr<ScannedSource> source,
                                 CDRRecModeController& controller)
    : source_(std::move(source)), root_(std::move(root)) {
  setObjectName(QStringLiteral("ResultTreePage"));
  QVBoxLayout* body = BeginFrame(this);
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("ResultTree"));
  tree_->setHeaderLabels({LoadStr(236), LoadStr(237)});
  tree_->header()->resizeSection(0, 420);
  Name(tree_, LoadStr(398));
  // Children are listed when a folder is first opened: trees can be huge.
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    if (item->childCount() == 1 && item->child(0)->data(0, kNodeRole).isNull()) {
      delete item->takeChild(0);
      Fill(item, static_cast<CFileNode*>(item->data(0, kNodeRole).value<void*>()));
    }
  });
  Fill(tree_->invisibleRootItem(), root_.get());
  tree_->expandToDepth(0);
  body->addWidget(tree_, 1);
  EndFrame(this, body, controller);
}

CResultTreePage::~CResultTreePage() = default;

void CResultTreePage::Fill(QTreeWidgetItem* item, CFileNode* node) {
  for (CFileNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
    auto* row = new QTreeWidgetItem(item);
    row->setText(0, NodeName(child));
    row->setData(0, kNodeRole, QVariant::fromValue(static_cast<void*>(child)));
    if (child->GetFirstChild()) {
      new QTreeWidgetItem(row);  // placeholder until opened
    } else if (const IFileProperties* p = child->GetProperties(); p && !child->IsFolder()) {
      row->setText(1, SizeText(p->GetSize()));
    }
  }
}

bool CResultTreePage::CanLeave() { return !root_ || !root_->GetFirstChild() || AskLeaveResults(this); }

}  // namespace zida::app
