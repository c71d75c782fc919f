// SPDX-License-Identifier: MIT
#include "views/qt/type_icons.h"

#include <QApplication>
#include <QDir>
#include <QMimeDatabase>
#include <QPixmap>
#include <QStyle>

namespace duskmap {

namespace {

// The theme's icon comes first. Without it, the current style's standard icon stands in; with no
// application style, the result is a null icon.
QIcon themed(const QString& name, QStyle::StandardPixmap standard) {
    const QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull()) return icon;
    return QApplication::style() ? QApplication::style()->standardIcon(standard) : QIcon();
}

} // namespace

QIcon DriveIcon() {
    return themed("drive-harddisk", QStyle::SP_DriveHDIcon);
}

QIcon FolderIcon() {
    return themed("folder", QStyle::SP_DirIcon);
}

// The MIME database is built once. Prefixing "x" makes the extension a file name for the
// extension-only match: ".pdf" becomes "x.pdf". The type's own icon is tried, then its generic
// one, then a plain text file's.
QIcon TypeIcon(const std::string& extension) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile("x" + QString::fromStdString(extension),
                                                    QMimeDatabase::MatchExtension);
    for (const QString& name : {type.iconName(), type.genericIconName()}) {
        const QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull()) return icon;
    }
    return themed("text-x-generic", QStyle::SP_FileIcon);
}

QIcon PendingTypeIcon() {
    // Built once: a 16 by 16 fully transparent pixmap, so every placeholder is the same icon.
    static const QIcon placeholder = [] {
        QPixmap blank(16, 16);
        blank.fill(Qt::transparent);
        return QIcon(blank);
    }();
    return placeholder;
}

void ChooseIconTheme() {
    // Some platforms (offscreen, minimal) search only the resources: add the freedesktop places.
    QStringList paths = QIcon::themeSearchPaths();
    // The defaults apply when the variables are unset. The user's data folder goes first, and each
    // folder's icons subfolder is added only once.
    QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS", "/usr/local/share:/usr/share")
                               .split(':', Qt::SkipEmptyParts);
    dataDirs.prepend(qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + "/.local/share"));
    for (const QString& dir : dataDirs) {
        if (!paths.contains(dir + "/icons")) paths << dir + "/icons";
    }
    QIcon::setThemeSearchPaths(paths);
    // Adwaita is what Debian installs with almost any desktop; hicolor alone holds few icons.
    QIcon::setFallbackThemeName("Adwaita");
    const QString current = QIcon::themeName();
    // The theme is replaced when none is named, when only hicolor is, or when the named theme has
    // no folder icon.
    if (current.isEmpty() || current == "hicolor" || QIcon::fromTheme("folder").isNull())
        QIcon::setThemeName("Adwaita");
}

} // namespace duskmap
