// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace duskmap {

// Full path of the running program file (from /proc/self/exe).
std::string ProgramFilePath();
// The program's folder with a trailing "/".
std::string ProgramFolder();

// The catalogues: "locale" beside the program in a build or a portable copy, else the installed
// share/locale; without a trailing "/".
std::string LocaleFolder();

// The per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config) without a trailing "/".
std::string UserConfigFolder();
// UserConfigFolder() + "/Duskmap3", not created.
std::string AppDataFolderPath();
// AppDataFolderPath(), created with its parents first; creation failures are left to whoever
// then writes into it.
std::string GetAppDataFolder();

// Installed copies (program file under /usr, /usr/local or /opt) keep their settings in the
// application folder; any other copy is portable and keeps them beside the program.
bool IsInstalledProgramPath(std::string_view programFile);

// Settings file path for programFile; sets PortableMode as a side effect.
std::string GetSettingsFilePath(std::string_view programFile);
std::string GetSettingsFilePath();

// True when the last GetSettingsFilePath chose the place beside the program.
bool PortableMode();

} // namespace duskmap
