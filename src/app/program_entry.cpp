// SPDX-License-Identifier: MIT
#include "app/program_entry.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/headless_run.h"
#include "app/start_sequence.h"
#include "base/app_paths.h"
#include "base/elevation.h"
#include "base/program_options.h"
#include "engine/scan_session.h"
#include "engine/upcase.h"
#include "platform/desktop_integration.h"
#include "platform/drives.h"
#include "platform/mounts.h"

namespace duskmap {

// Loading the upcase table comes first, so a failure there is reported by the catch below like any
// other start-up error.
int RunProgram(int argc, char** argv, std::function<int()> runWindow) {
    try {
        LoadUpcaseTableFile(ProgramFolder());
        TStartTargets targets;
        targets.localeFolder = LocaleFolder();
        targets.settingsFile = GetSettingsFilePath();
        // The headless run reads ProgramOptions only when it is called, after RunStartSequence has
        // filled them from the command line.
        targets.runHeadless = [] { return RunHeadless(ProgramOptions()); };
        targets.runWindow = std::move(runWindow);
        // The settings path is captured by value, so the lambda keeps its own copy of the path.
        targets.uninstall = [settings = targets.settingsFile] {
            std::string error;
            if (UninstallDesktopIntegration({UserDataHome(), "", {}}, settings, &error)) return 0;
            std::fprintf(stderr, "duskmap: %s\n", error.c_str());
            return 1;
        };
        // The elevation object gets a probe over the current mounts; the lambda runs only when the
        // object calls it.
        TRootElevation elevation(
            [] { return FirstNtfsDeviceReadable(ReadMounts(), IsNtfsVolume); });
        return RunStartSequence(std::vector<std::string>(argv + 1, argv + argc), elevation,
                                targets);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "duskmap: %s\n", e.what());
        return 1;
    }
}

} // namespace duskmap
