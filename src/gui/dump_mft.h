// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include "platform/drives.h"

class QWidget;

namespace duskmap {

class TDriveBar;

// "Dump MFT File": asks where to, then copies the MFT of the NTFS drive into that file with
// progress in the drive bar. The file appears under its name only once it is complete, so a
// failure never leaves a truncated dump or destroys the file it would have replaced. Returns the
// file written, or an empty text when nothing was written.
QString DumpMftFile(QWidget* window, const TDrive& drive, TDriveBar& bar);

} // namespace duskmap
