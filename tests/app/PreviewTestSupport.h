#pragma once

// Found files for the preview and thumbnail tests: pictures made with Qt's own
// encoders, and a FAT32 disk made with the real tools and scanned into a
// result tree, as the file browser gets it.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/preview/ImageWindow.h"
#include "catalogue/FileNode.h"
#include "fixtures/FatImage.h"
#include "session/ScanSession.h"
#include "storage/MemoryStorageDev.h"

namespace zida::app::test {

// A picture of `width` x `height` in `format` ("JPG", "PNG"), a gradient
// with a label so that screenshots tell them apart.
inline std::string MakePicture(int width, int height, const char* format, QColor colour = QColor(40, 120, 200)) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, width, height);
  gradient.setColorAt(0, colour.lighter(160));
  gradient.setColorAt(1, colour.darker(160));
  painter.fillRect(image.rect(), gradient);
  painter.setPen(Qt::white);
  QFont font;
  font.setPixelSize(std::max(10, height / 5));
  painter.setFont(font);
  painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("%1x%2").arg(width).arg(height));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format, 90)) << format;
  return bytes.toStdString();
}

// A scanned FAT32 disk and its result tree.
struct ScannedDisk {
  std::unique_ptr<CMemoryStorageDev> device;
  std::unique_ptr<CScanSession> session;
  std::unique_ptr<CFileSystemNode> root;
  std::map<std::string, const CFileNode*> paths;  // below the volume node

  CFileNode* Node(const std::string& path) const {
    auto it = paths.find(path);
    if (it == paths.end()) {
      std::string listed;
      for (const auto& [p, n] : paths) listed += " " + p;
      ADD_FAILURE() << path << " not among:" << listed;
    }
    return it == paths.end() ? nullptr : const_cast<CFileNode*>(it->second);
  }
};

// Formats a FAT32 volume with the files (path -> bytes), puts it behind an
// MBR, loads the disk into memory and scans it.
inline ScannedDisk ScanFatDisk(const std::vector<std::pair<std::string, std::string>>& files, uint64_t kilobytes) {
  ScannedDisk out;
  zida::test::TempDir dir;
  zida::test::FatImage fat(dir, "vol.img", 32, kilobytes, {"-n", "PREVIEW"});
  std::set<std::string> folders;
  for (const auto& [path, bytes] : files) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && folders.insert(path.substr(0, slash)).second) fat.MakeDir(path.substr(0, slash));
    fat.AddFile(path, bytes);
  }
  const std::string disk = zida::test::ReadFile(fat.WithMbr("disk.img", 2048));
  out.device = std::make_unique<CMemoryStorageDev>(std::vector<uint8_t>(disk.begin(), disk.end()));
  out.device->SetRecordReads(false);
  out.session = std::make_unique<CScanSession>(out.device.get());
  EXPECT_TRUE(out.session->Run(nullptr));
  out.root = BuildResultTree(*out.session, SuggestedCandidates(*out.session)).root;
  if (out.root && out.root->GetFirstChild()) out.paths = zida::test::TreePaths(out.root->GetFirstChild());
  return out;
}

// A decoder that stops until the test lets it go.
struct StuckDecoder {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, open = false, left = false;

  PictureDecoder Decoder(std::shared_ptr<StuckDecoder> self) {
    return [self](std::span<const uint8_t> bytes, QSize fit) {
      std::unique_lock lock(self->mutex);
      self->entered = true;
      self->changed.notify_all();
      self->changed.wait(lock, [&] { return self->open; });
      lock.unlock();
      QImage image = DecodePicture(bytes, fit);
      lock.lock();
      self->left = true;
      self->changed.notify_all();
      return image;
    };
  }
  // Lets the decode go on after `after` at the latest.
  void OpenAfter(std::chrono::milliseconds after) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, after, [&] { return open; });
    open = true;
    changed.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered; });
  }
  bool WaitLeft() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return left; });
  }
};

}  // namespace zida::app::test
