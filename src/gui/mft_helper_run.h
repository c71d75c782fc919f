#pragma once

#include <QString>

class QWidget;

namespace duskmap {

// Reads the MFT of an NTFS device this process may not open: the helper runs through pkexec
// (the desktop asks for an administrator's password) and writes the dump into a new file of the
// user's cache folder, which the window then scans like any dump. Returns the dump file, or an
// empty string with error set (an empty error: the user cancelled the password prompt).
// helper: the helper program, MftHelperPath() unless a test gives another.
QString ReadMftThroughHelper(const QString& device, QString& error, const QString& helper);

// The helper program: beside the program in a build, else in the installed libexec folder.
QString MftHelperPath();

} // namespace duskmap
