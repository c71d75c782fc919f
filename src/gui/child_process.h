// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class QObject;
class QUrl;

namespace duskmap {

// Starts program detached from the window, in workingFolder (empty: the window's own), with the
// environment the user started Duskmap with (UserEnvironment), not the window's: the window sets
// LANGUAGE to its interface language, which a terminal or another program must not inherit.
// false when it could not be started.
bool StartDetachedChild(const QString& program, const QStringList& arguments,
                        const QString& workingFolder = {});

// Opens url with the desktop's program for it (xdg-open) in the user's environment; Qt's own
// opener when xdg-open cannot be started. false when neither could.
bool OpenWithDesktop(const QUrl& url);

// The same for a file or folder the user chose, telling failed why nothing opened it: xdg-open
// missing, or its exit status saying that no program handles the item. failed runs later, on
// context's thread, and not at all once context is gone.
void OpenWithDesktop(const QUrl& url, QObject* context,
                     std::function<void(const QString& reason)> failed);

} // namespace duskmap
