// SPDX-License-Identifier: MIT
#include "gui/application.h"

#include <new>
#include <typeinfo>

#include "base/debug_log.h"
#include "base/translation.h"
#include "gui/message_box.h"

namespace duskmap {

// Every event goes through here, so an exception thrown by any handler ends at this point and does
// not leave the event loop.
bool TDuskmapApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        DebugLogNoThrow(Translate("Exception message") + ": " + e.what());
        // typeid compares the exact type, so a class derived from std::bad_alloc is only logged
        // and not shown.
        if (typeid(e) == typeid(std::bad_alloc)) {
            ShowMessageBox(activeWindow(),
                           QString::fromStdString(Translate("Exception") + ": " + e.what()),
                           mkError, mbOK);
        }
    } catch (...) {
        DebugLogNoThrow(Translate("Exception message") + ": unknown");
    }
    // The event counts as not handled once its handler threw.
    return false;
}

} // namespace duskmap
