// SPDX-License-Identifier: MIT
// The command-line program: headless runs here; the window is its own program, so that a
// headless run never loads the toolkit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/program_entry.h"
#include "base/app_paths.h"
#include "base/language.h"
#include "base/translation.h"

int main(int argc, char** argv) {
    using namespace duskmap;
    return RunProgram(argc, argv, [argv] {
        const char* qpa = std::getenv("QT_QPA_PLATFORM");
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !(qpa && *qpa)) {
            std::fprintf(stderr, "duskmap: %s\n",
                         Translate("no display for the window; for a scan without one use "
                                   "--export=FILE SOURCE (see --help)")
                             .c_str());
            return 2;
        }
        const std::string gui = ProgramFolder() + "duskmap-gui";
        ::execve(gui.c_str(), argv, UserEnvironmentBlock()); // without our LANGUAGE
        const int error = errno;
        std::fprintf(
            stderr, "duskmap: %s\n",
            Formatted(Translate("cannot start %s: %s"), gui.c_str(), std::strerror(error)).c_str());
        return 2;
    });
}
