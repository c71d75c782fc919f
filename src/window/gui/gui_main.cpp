// The window program: the same start sequence as the command line, ending in the main window.
#include <cstdio>

#include <QApplication>

#include "app/app_paths.h"
#include "app/clparameters.h"
#include "app/program_options.h"
#include "app/start_sequence.h"
#include "engine/upcase.h"
#include "window/gui/main_window.h"
#include "window/headless_run.h"

int main(int argc, char** argv) {
    using namespace duskmap;
    try {
        // The upcase table is read from the program's own folder before anything else, inside the
        // try, so a failure there ends with the message below and exit code 1.
        LoadUpcaseTableFile(ProgramFolder());
        TStartTargets targets;
        targets.localeFolder = ProgramFolder() + "locale";
        targets.settingsFile = GetSettingsFilePath();
        targets.runHeadless = [] { return RunHeadless(ProgramOptions()); };
        // QApplication takes argc by reference and needs it valid while it lives, so the lambda
        // refers to main's own argc rather than a copy.
        targets.runWindow = [&argc, argv] {
            QApplication application(argc, argv);
            application.setStyle("Fusion");
            TfrmDuskmapMain window;
            window.show();
            const QString source = QString::fromStdString(GetPlainParam(1));
            // The command-line source is opened from the event loop, 50 ms after it starts; window
            // outlives the timer because exec returns before window is destroyed.
            if (!source.isEmpty())
                QTimer::singleShot(50, &window,
                                   [&window, source] { window.OpenCommandLineSource(source); });
            return application.exec();
        };
        TRootElevation elevation;
        return RunStartSequence(std::vector<std::string>(argv + 1, argv + argc), elevation,
                                targets);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "duskmap: %s\n", e.what());
        return 1;
    }
}
