// SPDX-License-Identifier: MIT
#include "gui/message_box.h"

#include <QMessageBox>

namespace duskmap {

// Every flag set in buttons adds its standard button, and the button that is pressed is mapped
// back to a result code, so callers never see Qt's button values.
int ShowMessageBox(QWidget* owner, const QString& text, TMessageKind kind, int buttons) {
    static constexpr std::pair<TMessageButtons, QMessageBox::StandardButton> kButtons[] = {
        {mbOK, QMessageBox::Ok},         {mbCancel, QMessageBox::Cancel},
        {mbAbort, QMessageBox::Abort},   {mbRetry, QMessageBox::Retry},
        {mbIgnore, QMessageBox::Ignore}, {mbYes, QMessageBox::Yes},
        {mbNo, QMessageBox::No},
    };
    static constexpr std::pair<QMessageBox::StandardButton, TMessageResult> kResults[] = {
        {QMessageBox::Ok, mrOK},         {QMessageBox::Cancel, mrCancel},
        {QMessageBox::Abort, mrAbort},   {QMessageBox::Retry, mrRetry},
        {QMessageBox::Ignore, mrIgnore}, {QMessageBox::Yes, mrYes},
        {QMessageBox::No, mrNo},
    };
    // Indexed by TMessageKind: 0 Warning, 1 Critical, 2 Information, 3 Question.
    static constexpr QMessageBox::Icon kIcons[] = {QMessageBox::Warning, QMessageBox::Critical,
                                                   QMessageBox::Information, QMessageBox::Question};
    QMessageBox::StandardButtons standard;
    for (const auto& [flag, button] : kButtons) {
        if (buttons & flag) standard |= button;
    }
    // An out-of-range kind takes the nearest icon (for example, 7 shows Question). A buttons value
    // with no known flag (0 or 128) gives a box with Ok alone.
    QMessageBox box(kIcons[std::clamp(static_cast<int>(kind), 0, 3)], QStringLiteral("Duskmap"),
                    text, standard ? standard : QMessageBox::Ok, owner);
    // Questions here guard removals and replacements: Enter must not be the way to say yes.
    if (standard & QMessageBox::No) box.setDefaultButton(QMessageBox::No);
    // exec returns the pressed standard button. A value that matches none of kResults falls
    // through to mrCancel.
    const auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
    for (const auto& [button, result] : kResults) {
        if (button == pressed) return result;
    }
    return mrCancel;
}

} // namespace duskmap
