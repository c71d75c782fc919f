#include <cstdio>
#include <exception>
#include <string>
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
        targets.runWindow = [] {
            std::fprintf(stderr, "duskmap: this build has no window; use --export=FILE SOURCE\n");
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
