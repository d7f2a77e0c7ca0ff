#pragma once

#include <QIcon>
#include <QString>

namespace zida::app {

// The icon the desktop shows for a file of that name (by its extension, no
// file is touched) or for a folder, from the icon theme; the theme's search
// path is set so that icons show offscreen too.
QIcon ShellIcon(const QString& fileName, bool folder);

}  // namespace zida::app
