// SPDX-License-Identifier: MIT
#include "base/app_paths.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace duskmap {

namespace {
// Written by GetSettingsFilePath and read by PortableMode. It stays false until the settings path
// has been chosen.
std::atomic<bool> portableMode{false};
}

std::string ProgramFilePath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the result is empty, and ProgramFolder then falls back to
    // "./".
    return ec ? std::string() : path.string();
}

std::string ProgramFolder() {
    const std::string file = ProgramFilePath();
    const auto slash = file.rfind('/');
    // The trailing slash is kept: "/usr/bin/duskmap" gives "/usr/bin/".
    return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

std::string LocaleFolder() {
    const std::string beside = ProgramFolder() + "locale";
    std::error_code ec;
    if (std::filesystem::is_directory(beside, ec)) return beside;
    // Otherwise the relative path from the DUSKMAP_LOCALE_FROM_BIN build macro is appended to the
    // program folder, without checking that it exists.
    return ProgramFolder() + DUSKMAP_LOCALE_FROM_BIN;
}

std::string UserConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only absolute values are used; a relative XDG_CONFIG_HOME or HOME is skipped for the next
    // source.
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config";
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        return std::string(pw->pw_dir) + "/.config";
    }
    // The last resort is a ".config" folder beside the program.
    return ProgramFolder() + ".config";
}

std::string AppDataFolderPath() {
    return UserConfigFolder() + "/Duskmap3";
}

std::string GetAppDataFolder() {
    std::string folder = AppDataFolderPath();
    std::error_code ec;
    // Errors are ignored here, so the returned path may not exist.
    std::filesystem::create_directories(folder, ec);
    return folder;
}

bool IsInstalledProgramPath(std::string_view programFile) {
    // Only these two prefixes count; /usr/local is covered by "/usr/".
    for (const std::string_view prefix : {"/usr/", "/opt/"}) {
        if (programFile.starts_with(prefix)) return true;
    }
    return false;
}

std::string GetSettingsFilePath(std::string_view programFile) {
    if (IsInstalledProgramPath(programFile)) {
        portableMode = false;
        return GetAppDataFolder() + "/Duskmap3.ini";
    }
    portableMode = true;
    const auto slash = programFile.rfind('/');
    // An empty program path, as when /proc/self/exe could not be read, has no slash and gives
    // "./Duskmap3.ini" in portable mode.
    const std::string folder(slash == std::string_view::npos ? std::string_view("./")
                                                             : programFile.substr(0, slash + 1));
    return folder + "Duskmap3.ini";
}

std::string GetSettingsFilePath() {
    return GetSettingsFilePath(ProgramFilePath());
}

bool PortableMode() {
    return portableMode;
}

} // namespace duskmap
