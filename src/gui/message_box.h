// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QWidget;

namespace duskmap {

enum TMessageKind : int { mkWarning = 0, mkError = 1, mkInformation = 2, mkConfirmation = 3 };

// Buttons of a message box, combined with |.
enum TMessageButtons : int {
    mbOK = 1,
    mbCancel = 2,
    mbAbort = 4,
    mbRetry = 8,
    mbIgnore = 16,
    mbYes = 32,
    mbNo = 64
};

// Result codes of a message box.
enum TMessageResult : int {
    mrOK = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7
};

// Shows text with the icon of kind and the given buttons, titled with the program's name;
// returns the code of the button pressed (mrCancel when closed otherwise).
int ShowMessageBox(QWidget* owner, const QString& text, TMessageKind kind, int buttons);

} // namespace duskmap
