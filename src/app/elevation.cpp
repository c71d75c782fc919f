#include "app/elevation.h"

#include <cstdlib>
#include <spawn.h>
#include <unistd.h>

#include "app/app_paths.h"
#include "app/debug_log.h"
#include "app/program_options.h"

extern char** environ;

namespace duskmap {

bool TRootElevation::IsElevated(bool runningAsSwitch) const {
    if (runningAsSwitch || ::geteuid() == 0) return true;
    return probe_ && probe_();
}

std::vector<std::string> RelaunchCommand(const std::string& program, const std::string& source,
                                         const std::vector<std::string>& switches) {
    std::vector<std::string> command = {"pkexec", "env"};
    // pkexec starts the program with a clean environment; the window needs its display.
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) command.push_back(std::string(name) + "=" + value);
    }
    command.push_back(program);
    for (const std::string& s : switches) {
        if (s != "--runningas" && !s.starts_with("--runningas=")) command.push_back(s);
    }
    command.push_back("--runningas");
    // "--" keeps a source that begins with "-" a source.
    if (!source.empty()) {
        command.push_back("--");
        command.push_back(source);
    }
    return command;
}

bool TRootElevation::RelaunchElevated(const std::string& source,
                                      const std::vector<std::string>& switches) {
    // A headless run is not handed to another process: its caller waits for its exit code.
    if (ProgramOptions().CommandLineMode) return false;
    std::vector<std::string> command = RelaunchCommand(ProgramFilePath(), source, switches);
    std::vector<char*> argv;
    for (std::string& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "pkexec", nullptr, nullptr, argv.data(), environ) != 0) {
        DebugLogNoThrow("pkexec could not be started");
        return false;
    }
    return true;
}

bool ShouldRelaunchElevated(bool adminSwitch, bool runAsAdminAtStart, bool elevated) {
    return (adminSwitch || runAsAdminAtStart) && !elevated;
}

} // namespace duskmap
