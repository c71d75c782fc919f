#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/app_paths.h"
#include "app/program_options.h"
#include "app/start_sequence.h"
#include "engine/upcase.h"
#include "window/headless_run.h"

int main(int argc, char** argv) {
    using namespace duskmap;
    try {
        LoadUpcaseTableFile(ProgramFolder());
        TStartTargets targets;
        targets.localeFolder = ProgramFolder() + "locale";
        targets.settingsFile = GetSettingsFilePath();
        targets.runHeadless = [] { return RunHeadless(ProgramOptions()); };
        // The window lives in its own program, so that headless runs never load the toolkit.
        targets.runWindow = [argv] {
            const char* qpa = std::getenv("QT_QPA_PLATFORM");
            if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !(qpa && *qpa)) {
                std::fprintf(stderr,
                             "duskmap: no display for the window; for a scan without one use "
                             "--export=FILE SOURCE (see --help)\n");
                return 2;
            }
            const std::string gui = ProgramFolder() + "duskmap-gui";
            ::execv(gui.c_str(), argv);
            std::fprintf(stderr, "duskmap: cannot start %s: %s\n", gui.c_str(),
                         std::strerror(errno));
            return 2;
        };
        TRootElevation elevation;
        return RunStartSequence(std::vector<std::string>(argv + 1, argv + argc), elevation,
                                targets);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "duskmap: %s\n", e.what());
        return 1;
    }
}
