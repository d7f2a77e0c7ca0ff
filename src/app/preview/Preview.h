#pragma once

#include <cstdint>

class QWidget;

namespace zida {
class CFileNode;
class IFileProperties;
class IStorageDev;
}  // namespace zida

namespace zida::app {

// Largest file that is previewed, inclusive: the whole file goes into memory.
inline constexpr uint64_t kMaxPreviewBytes = 0x5000000;  // 80 MiB

// The number of the message that refuses a preview of an entry with these
// properties (231 none or empty, 232 folder, 233 encrypted, 234 too big), or
// 0 when it may be previewed. Attributes and size count only where the
// entry's valid mask says they mean something.
uint32_t PreviewRefusal(const IFileProperties* properties);

// The preview check: false, after showing the refusal, when the file cannot be
// previewed.
bool CheckPreview(QWidget* parent, const CFileNode& file);

// Double click on a file: the check, the read from `device` through the file's
// data runs, then the modal preview window. A read that fails is logged and
// reported as "File preview fail.".
void PreviewFile(QWidget* parent, CFileNode& file, IStorageDev& device);

}  // namespace zida::app
