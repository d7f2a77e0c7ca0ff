/*
 * Returns a theme icon for a file name or for a folder. The icon theme is set up once per process,
 * and icons are cached by the type's own icon name.
 */
#include "app/preview/ShellIcon.h"

#include <QHash>
#include <QMimeDatabase>

namespace zida::app {

namespace {

void UseIconTheme() {
  // The lambda runs once, when the static is first initialised; later calls only read the flag.
  static const bool done = [] {
    QStringList paths = QIcon::themeSearchPaths();
    if (!paths.contains(QStringLiteral("/usr/share/icons"))) paths << QStringLiteral("/usr/share/icons");
    QIcon::setThemeSearchPaths(paths);
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor")) {
      QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
    return true;
  }();
  (void)done;
}

}  // namespace

QIcon ShellIcon(const QString& fileName, bool folder) {
  UseIconTheme();
  static QHash<QString, QIcon> cache;
  QString key = QStringLiteral("folder");
  QString generic = key;
  if (!folder) {
    // Matched on the name's extension alone, so the file need not exist on disk.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    key = type.iconName();
    generic = type.genericIconName();
  }
  auto it = cache.find(key);
  if (it == cache.end()) {
    // Falls back from the type's own icon to its generic icon, then to text-x-generic; whichever
    // is found is cached under the type's own icon name.
    QIcon icon = QIcon::fromTheme(key, QIcon::fromTheme(generic, QIcon::fromTheme(QStringLiteral("text-x-generic"))));
    it = cache.insert(key, icon);
  }
  return *it;
}

}  // namespace zida::app
