#include "app/preview/PreviewDialog.h"

#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/Page.h"
#include "app/Resources.h"
#include "app/preview/HexViewer.h"
#include "app/preview/ImageWindow.h"
#include "app/preview/TextViewer.h"

namespace zida::app {

DRFilePreviewDlg::DRFilePreviewDlg(QWidget* parent, std::vector<uint8_t> buffer, const QString& fileName)
    : QDialog(parent), buffer_(std::make_shared<const std::vector<uint8_t>>(std::move(buffer))) {
  setObjectName(QStringLiteral("FilePreview"));
  setWindowTitle(LoadStr(330) + fileName);
  Name(this, windowTitle());
  setSizeGripEnabled(true);
  resize(600, 490);  // 398 x 302 dialog units

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tabs_ = new QTabWidget(this);
  Name(tabs_, windowTitle());
  layout->addWidget(tabs_);

  const std::span<const uint8_t> bytes(*buffer_);
  text_ = new DRTextViewer(tabs_, bytes);
  hex_ = new DRHexViewer(tabs_, bytes);
  picture_ = new CImageWindow(tabs_, buffer_);
  const uint32_t names[] = {258, 259, 260};
  QWidget* views[] = {text_, hex_, picture_};
  for (int i = 0; i < 3; ++i) {
    tabs_->addTab(views[i], LoadStr(names[i]));
    // The tab texts carry blanks around them for the eye only.
    tabs_->tabBar()->setAccessibleTabName(i, LoadStr(names[i]).trimmed());
    Name(views[i], LoadStr(names[i]).trimmed());
  }
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (QWidget* view = tabs_->widget(index)) view->setFocus();
  });
  tabs_->setCurrentWidget(picture_->HasImage() ? static_cast<QWidget*>(picture_) : text_);
  tabs_->currentWidget()->setFocus();
  // A picture that took long to decode is shown as one that came at once,
  // unless another tab was chosen meanwhile.
  connect(picture_, &CImageWindow::PictureArrived, this, [this] {
    if (picture_->HasImage() && tabs_->currentWidget() == text_) tabs_->setCurrentWidget(picture_);
  });
}

}  // namespace zida::app
