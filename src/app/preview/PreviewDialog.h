#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <vector>

class QTabWidget;

namespace zida::app {

class CImageWindow;
class DRHexViewer;
class DRTextViewer;

// The preview window: the file's content as text, hex and picture on three
// tabs over one buffer that the window owns.
class DRFilePreviewDlg : public QDialog {
  Q_OBJECT
 public:
  DRFilePreviewDlg(QWidget* parent, std::vector<uint8_t> buffer, const QString& fileName);

  QTabWidget* Tabs() const { return tabs_; }
  DRTextViewer* TextView() const { return text_; }
  DRHexViewer* HexView() const { return hex_; }
  CImageWindow* PictureView() const { return picture_; }

 private:
  // Shared with a picture decode that may outlive the window.
  std::shared_ptr<const std::vector<uint8_t>> buffer_;
  QTabWidget* tabs_;
  DRTextViewer* text_;
  DRHexViewer* hex_;
  CImageWindow* picture_;
};

}  // namespace zida::app
