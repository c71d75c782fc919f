// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include <QString>

#include "gui/scan_controller.h"

namespace duskmap {

// The folder the helper writes its dumps into: "duskmap" in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache).
QString MftHelperDumpFolder();

// Reads the MFT of an NTFS device this process may not open: the helper runs through pkexec
// (the desktop asks for an administrator's password, which polkit keeps for a few minutes) and,
// as this user, writes a dump of names, sizes, times and folders into a new file of
// MftHelperDumpFolder(). Returns that file, which the caller removes when done with it, or an
// empty string with error set (an empty error: the user dismissed the password prompt).
// helper: the helper program, MftHelperPath() unless a test gives another.
QString ReadMftThroughHelper(const QString& device, QString& error, const QString& helper);

// The scan of an NTFS drive through the helper: its dump is read with the drive's mount point as
// the root, so that the tree holds the drive's own paths as a direct read of its MFT would, and
// removed once read. Nothing when the user dismissed the password prompt.
std::optional<TScanController::TResult>
ScanThroughHelper(TScanController& scanner, const TDrive& drive, const QString& helper);

// The helper program: beside the program in a build, else in the installed libexec folder.
QString MftHelperPath();

} // namespace duskmap
