// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/elevation.h"

namespace duskmap {

inline constexpr const char* kProgramVersion = "3.39";

// What the entry hands over to once start-up has decided how the process runs.
struct TStartTargets {
    std::function<int()> runHeadless; // export or dump requested on the command line
    std::function<int()> runWindow;   // interactive start
    std::function<int()> uninstall;   // "-uninstall": the exit code
    std::string localeFolder;         // "locale" beside the program
    std::string settingsFile;         // from GetSettingsFilePath
};

// The start sequence from the parsed command line to the end of the run; returns the exit code.
// args excludes the program name.
int RunStartSequence(std::vector<std::string> args, TElevation& elevation,
                     const TStartTargets& targets);

// One line per switch for --help.
std::string HelpText();

} // namespace duskmap
