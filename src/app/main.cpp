#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/app_paths.h"
#include "app/start_sequence.h"
#include "engine/upcase.h"

int main(int argc, char** argv) {
    using namespace duskmap;
    try {
        LoadUpcaseTableFile(ProgramFolder());
        TStartTargets targets;
        targets.localeFolder = ProgramFolder() + "locale";
        targets.settingsFile = GetSettingsFilePath();
        targets.runHeadless = [] {
            std::fprintf(stderr, "duskmap: exports are not available in this build\n");
            return 2;
        };
        targets.runWindow = [] {
            std::fprintf(stderr, "duskmap: this build has no window; use --export=FILE SOURCE\n");
            return 2;
        };
        TRootElevation elevation;
        return RunStartSequence(std::vector<std::string>(argv + 1, argv + argc), elevation, targets);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "duskmap: %s\n", e.what());
        return 1;
    }
}
