// SPDX-License-Identifier: MIT
// The window program: the same start sequence as the command line, ending in the main window.
#include <QApplication>
#include <QTimer>

#include "app/program_entry.h"
#include "base/app_paths.h"
#include "base/clparameters.h"
#include "gui/about_dialog.h"
#include "gui/application.h"
#include "gui/main_window.h"
#include "gui/translator.h"
#include "views/qt/type_icons.h"

int main(int argc, char** argv) {
    using namespace duskmap;
    return RunProgram(argc, argv, [&argc, argv] {
        TDuskmapApplication application(argc, argv);
        application.setStyle("Fusion");
        // Docks and task bars match the window to the installed desktop entry by this ID.
        QGuiApplication::setDesktopFileName("io.github.duskmap.Duskmap");
        QApplication::setWindowIcon(ApplicationIcon());
        InstallTranslators();
        ChooseIconTheme();
        TfrmDuskmapMain window(nullptr, GetSettingsFilePath());
        window.show();
        const QString source = QString::fromStdString(GetPlainParam(1));
        if (!source.isEmpty()) {
            QTimer::singleShot(50, &window,
                               [&window, source] { window.OpenCommandLineSource(source); });
        }
        return application.exec();
    });
}
