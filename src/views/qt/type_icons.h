// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include <QIcon>

namespace duskmap {

// Icons of the views. Names come from the icon theme; where the theme has none, Qt's own
// standard icons stand in, so a plain X session without an icon theme still shows icons.
QIcon DriveIcon();
QIcon FolderIcon();
// The icon of a file type by its extension (".pdf"): its MIME type's icon, else the generic
// icon of that kind of type, else a plain file. Looks the type up: call it outside painting.
QIcon TypeIcon(const std::string& extension);
// A transparent icon that keeps a type icon's place until it has been looked up, so that the
// name does not move when the icon comes.
QIcon PendingTypeIcon();
// Picks an installed icon theme when the desktop names none that exists.
void ChooseIconTheme();

} // namespace duskmap
