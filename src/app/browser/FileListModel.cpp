/*
 * Supplies the file browser's lists. FileListModel answers the IListModel questions for a fixed
 * vector of nodes. FileTypeCache turns each entry into a type name and an image number, and the
 * list later turns that number back into a picture. The MIME database is asked once per lower-case
 * extension, and once in all for folders; each type's icon gets a slot. An image number packs that
 * slot with the state marker, and Picture unpacks it and caches the composed pixmap. Folder sizes
 * and file counts are walked on first request per row and cached, and check clicks go to the
 * tree's root and then to an optional callback.
 */
#include "app/browser/FileListModel.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QPainter>
#include <QStyle>
#include <QTimeZone>
#include <limits>

#include "app/Resources.h"

namespace zida::app {

namespace {

// Milliseconds from the FILETIME origin to the Unix epoch; FILETIME counts 100 ns ticks, so ticks
// / 10000 minus this gives Unix milliseconds.
constexpr int64_t kFiletimeUnixEpochMs = 11644473600000;

// The icon theme is looked up where the system keeps it, also offscreen.
void UseIconTheme() {
  // The lambda runs once per process, on the first cache made; the static bool only records that
  // run. The system icon folder is added when missing, and a theme is set when none is chosen or
  // only the hicolor fallback is, so named MIME icons can resolve.
  static const bool done = [] {
    QStringList paths = QIcon::themeSearchPaths();
    if (!paths.contains(QStringLiteral("/usr/share/icons"))) {
      paths << QStringLiteral("/usr/share/icons");
      QIcon::setThemeSearchPaths(paths);
    }
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor")) {
      QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
    return true;
  }();
  (void)done;
}

// Files below `folder` (not folders) and their sizes, without recursion.
void WalkTotals(const CFileNode* folder, uint64_t& size, int64_t& count) {
  // An iterative pre-order walk: go to the first child when there is one, else climb until a node
  // has a next sibling, never climbing past `folder`. Only entries with properties that are not
  // folders are counted, but any node with children is entered.
  size = 0;
  count = 0;
  const CFileNode* node = folder->GetFirstChild();
  while (node) {
    if (const IFileProperties* p = node->GetProperties(); p && !p->IsFolder()) {
      size += p->GetSize();
      ++count;
    }
    if (node->GetFirstChild()) {
      node = node->GetFirstChild();
      continue;
    }
    while (node && node != folder && !node->GetNextSibling()) node = node->GetParent();
    // After the climb, node is null or `folder` once every chain below it is done, and both end
    // the loop. Example: F holds folder A (with file x) and file b; the walk visits A, x, climbs
    // to A, moves to b, climbs to F and stops with x and b counted.
    node = (node && node != folder) ? node->GetNextSibling() : nullptr;
  }
}

}  // namespace

// Files (count 0) and empty folders therefore show a blank cell.
QString FileCountCustomType::Format(int value) { return value == 0 ? QString() : QString::number(value); }

int FileCountCustomType::Compare(int a, int b) {
  // Subtracted in 64 bits so that, for example, INT_MIN compared with 1 cannot overflow and flip
  // the sign.
  const int64_t difference = static_cast<int64_t>(a) - b;
  return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

QString DisplayName(const IFileProperties* properties) {
  // Null properties or a null name give an empty string.
  if (!properties || !properties->GetName()) return {};
  return SafeText(std::u16string_view(properties->GetName(), properties->GetNameLength()));
}

int StateMarker(uint16_t state) {
  // Tested in priority order: an entry that is lost gets the lost marker even when its deleted or
  // raw bits are set too.
  if (state & kStateLost) return 0;
  if (state & kStateDeleted) return 1;
  if (state & (kStateRaw | kStateRawMarker)) return 2;
  return -1;
}

QDateTime FiletimeToDateTime(uint64_t filetime) {
  // 0 means no time was recorded and gives an invalid QDateTime.
  if (filetime == 0) return {};
  // Example: 116444736000000000 ticks / 10000 = 11644473600000 ms, minus the offset is 0, the Unix
  // epoch in UTC.
  const int64_t ms = static_cast<int64_t>(filetime / 10000) - kFiletimeUnixEpochMs;
  return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

FileTypeCache::FileTypeCache() {
  UseIconTheme();
  // The strip holds the state markers side by side, each a square as tall as the strip; Picture
  // cuts marker i at x = i × height.
  strip_ = QPixmap(QStringLiteral(":/images/AdditiveState.svg"));
}

const FileTypeCache::Type& FileTypeCache::For(const IFileProperties& properties) {
  static const QMimeDatabase database;
  if (properties.IsFolder()) {
    // Every folder shares one type, looked up on first use; its slot is fixed then.
    if (!haveFolder_) {
      ++lookups_;
      const QMimeType mime = database.mimeTypeForName(QStringLiteral("inode/directory"));
      folder_.name = mime.comment();
      folder_.icon = QIcon::fromTheme(mime.iconName(), qApp->style()->standardIcon(QStyle::SP_DirIcon));
      folder_.slot = static_cast<int>(icons_.size());
      icons_.push_back(folder_.icon);
      haveFolder_ = true;
    }
    return folder_;
  }
  // The extension: after the last dot, folded for the key.
  const char16_t* name = properties.GetName();
  // A null name counts as length 0, so it has no extension and takes the "" key.
  const uint32_t length = name ? properties.GetNameLength() : 0;
  uint32_t dot = length;
  // Scans backwards for the last dot: "a.tar.GZ" yields "gz", "README" yields "", and ".profile"
  // (dot at 0) yields "profile".
  for (uint32_t i = length; i-- > 0;) {
    if (name[i] == u'.') {
      dot = i;
      break;
    }
  }
  const QString extension =
      dot < length ? QString::fromUtf16(name + dot + 1, length - dot - 1).toLower() : QString();
  // A cache hit returns the stored type without counting a lookup.
  auto found = types_.constFind(extension);
  if (found != types_.constEnd()) return *found;
  ++lookups_;
  // Asked by a made-up name, so that every name with this extension gets the same answer.
  const QMimeType mime = database.mimeTypeForFile(
      extension.isEmpty() ? QStringLiteral("file") : QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
  Type type;
  type.name = mime.comment();
  // Fallback chain: the type's own theme icon, then its generic theme icon, then the style's plain
  // file icon.
  type.icon = QIcon::fromTheme(mime.iconName(),
                               QIcon::fromTheme(mime.genericIconName(), qApp->style()->standardIcon(QStyle::SP_FileIcon)));
  // A slot is the icon's index in icons_, so there is one per distinct extension plus one for
  // folders.
  type.slot = static_cast<int>(icons_.size());
  icons_.push_back(type.icon);
  // The callers in this file copy the name, slot or icon at once, as a later insert can move the
  // stored Type.
  return *types_.insert(extension, type);
}

QString FileTypeCache::TypeName(const IFileProperties& properties) { return For(properties).name; }

int FileTypeCache::Image(const IFileProperties& properties) {
  // Packs slot and marker as slot × 4 + marker + 1, the marker's -1..2 becoming 0..3. Example:
  // slot 2 with the deleted marker gives 2 × 4 + 1 + 1 = 10.
  return For(properties).slot * 4 + StateMarker(properties.GetState()) + 1;
}

QPixmap FileTypeCache::Picture(int image) {
  // Unpacks Image's number: 10 gives slot 2 and marker 10 % 4 − 1 = 1; 8 gives marker −1, the bare
  // icon.
  const int slot = image / 4;
  const int marker = image % 4 - 1;
  // Negative numbers, such as GetRowImage's -1, and slots beyond the icons known give an empty
  // pixmap.
  if (image < 0 || static_cast<size_t>(slot) >= icons_.size()) return {};
  auto found = pictures_.constFind(image);
  if (found != pictures_.constEnd()) return *found;
  QPixmap picture = icons_[slot].pixmap(kIconSize, kIconSize);
  // A theme without the icon gives a null pixmap; a transparent square still takes the marker.
  if (picture.isNull()) {
    picture = QPixmap(kIconSize, kIconSize);
    picture.fill(Qt::transparent);
  }
  const int side = strip_.height();
  // The marker is drawn only when the strip holds it: marker 2 needs a strip at least three
  // heights wide.
  if (marker >= 0 && side > 0 && strip_.width() >= (marker + 1) * side) {
    // The marker at its own size, its bottom-right corner on the icon's.
    QPainter painter(&picture);
    // The device-independent size places the marker in logical pixels, as the painter uses them,
    // also on a high-DPI pixmap.
    const QSize size = picture.deviceIndependentSize().toSize();
    painter.drawPixmap(size.width() - side, size.height() - side, strip_, marker * side, 0, side, side);
  }
  // Composed once per image number and reused after.
  return *pictures_.insert(image, picture);
}

FileListModel::FileListModel(std::vector<CFileNode*> rows, CFileSystemNode* root, std::shared_ptr<FileTypeCache> types)
    : rows_(std::move(rows)), root_(root), types_(std::move(types)) {
  // Rows beyond INT_MAX are dropped, since IListModel counts rows in int.
  if (rows_.size() > static_cast<size_t>(std::numeric_limits<int>::max())) rows_.resize(std::numeric_limits<int>::max());
  sizes_.assign(rows_.size(), 0);
  // -1 marks a row not yet walked; its sizes_ entry means nothing until its count is 0 or more.
  counts_.assign(rows_.size(), -1);
}

int FileListModel::GetRowCount() { return static_cast<int>(rows_.size()); }

CFileNode* FileListModel::GetRowNode(int row) {
  return row >= 0 && static_cast<size_t>(row) < rows_.size() ? rows_[row] : nullptr;
}

// A linear search, so its cost grows with the number of rows.
int FileListModel::RowOf(const CFileNode* node) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i] == node) return static_cast<int>(i);
  }
  return -1;
}

QString FileListModel::GetCellText(int row, int column) {
  CFileNode* node = GetRowNode(row);
  const IFileProperties* p = node ? node->GetProperties() : nullptr;
  if (!p) return {};
  if (column == kName) return DisplayName(p);
  if (column == kType) return types_->TypeName(*p);
  return {};
}

void FileListModel::Totals(int row) {
  // Each row is walked at most once; later calls reuse sizes_ and counts_.
  if (counts_[row] >= 0) return;
  uint64_t size = 0;
  int64_t count = 0;
  WalkTotals(rows_[row], size, count);
  sizes_[row] = size;
  // A count over INT_MAX is clamped to fit the int column.
  counts_[row] = static_cast<int>(std::min<int64_t>(count, std::numeric_limits<int>::max()));
}

uint64_t FileListModel::GetCellValue(int row, int column) {
  CFileNode* node = GetRowNode(row);
  // Only the size column has a value; nodes without properties give 0.
  if (!node || !node->GetProperties() || column != kSize) return 0;
  if (!node->IsFolder()) return node->GetProperties()->GetSize();
  // A folder's size is the total of the files below it, walked on first request.
  Totals(row);
  return sizes_[row];
}

int FileListModel::GetCellCount(int row, int column) {
  CFileNode* node = GetRowNode(row);
  // Files and other columns give 0, which FileCountCustomType shows blank.
  if (!node || column != kFilesCount || !node->IsFolder()) return 0;
  Totals(row);
  return counts_[row];
}

QDateTime FileListModel::GetCellTime(int row, int column) {
  CFileNode* node = GetRowNode(row);
  const IFileProperties* p = node ? node->GetProperties() : nullptr;
  if (!p) return {};
  uint64_t time = 0;
  // Each time column reads its own time only when the valid mask says it was recorded; otherwise
  // time stays 0 and the cell gets an invalid time.
  const uint32_t valid = p->GetValidMask();
  if (column == kModified && (valid & kValidModificationTime)) p->GetModificationTime(time);
  if (column == kCreated && (valid & kValidCreationTime)) p->GetCreationTime(time);
  if (column == kAccessed && (valid & kValidAccessTime)) p->GetAccessTime(time);
  return FiletimeToDateTime(time);
}

bool FileListModel::IsFolder(int row) {
  CFileNode* node = GetRowNode(row);
  return node && node->IsFolder();
}

int FileListModel::GetRowImage(int row) {
  CFileNode* node = GetRowNode(row);
  return node && node->GetProperties() ? types_->Image(*node->GetProperties()) : -1;
}

QPixmap FileListModel::GetImage(int image) { return types_->Picture(image); }

int FileListModel::GetRowCheck(int row) {
  CFileNode* node = GetRowNode(row);
  // -1 gives the row no check box; partly checked maps to 2.
  if (!node || !node->GetProperties()) return -1;
  switch (node->GetCheckState()) {
    case kChecked: return 1;
    case kPartlyChecked: return 2;
    default: return 0;
  }
}

void FileListModel::SetRowCheck(int row, int) {
  CFileNode* node = GetRowNode(row);
  // Without a root the click does nothing and the callback is not called.
  if (!node || !root_) return;
  // The click toggles, whatever the box asked for.
  root_->SetCheck(node, false, kCheckToggle);
  if (checkChanged_) checkChanged_();
}

QColor FileListModel::GetRowColour(int row, bool) {
  CFileNode* node = GetRowNode(row);
  const uint16_t attributes = node && node->GetProperties() ? node->GetProperties()->GetAttributes() : 0;
  // Compressed is tested first, so an entry both compressed and encrypted shows blue.
  if (attributes & kAttrCompressed) return QColor(0, 0, 255);
  if (attributes & kAttrEncrypted) return QColor(0, 160, 0);
  return QColor(30, 30, 30);
}

QVector<ColumnDesc> FileListColumns() {
  // The columns must come in the order of the Column enum (name, size, type, modified, files
  // count, created, accessed), since the model answers by those numbers; the count column alone is
  // custom, formatted and sorted by FileCountCustomType.
  ColumnDesc count{LoadStr(240), ColumnKind::kCustom, 75};
  count.format = &FileCountCustomType::Format;
  count.compare = &FileCountCustomType::Compare;
  return {{LoadStr(236), ColumnKind::kText, 200}, {LoadStr(237), ColumnKind::kSize, 68},
          {LoadStr(238), ColumnKind::kText, 114}, {LoadStr(239), ColumnKind::kTime, 122},
          count,                                  {LoadStr(241), ColumnKind::kTime, 120},
          {LoadStr(242), ColumnKind::kTime, 120}};
}

}  // namespace zida::app
