#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace duskmap {

// The per-user desktop integration: the application's .desktop file (folders and *.mft dumps
// open with it, so it is in the application menu and in "Open With"), the MIME type of MFT dumps,
// a Nautilus script, a Dolphin service menu and a Nemo action. Everything lies under dataHome
// ($XDG_DATA_HOME, else ~/.local/share); no system folder is touched.
struct TDesktopIntegration {
    std::string dataHome;
    std::string program; // the window program the entries start, a full path
};

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string UserDataHome();

// The files that UpdateDesktopIntegration writes, relative to dataHome.
std::vector<std::string> DesktopIntegrationFiles();

// Writes (registerIt) or removes every file of the integration, then refreshes the MIME and
// application caches when their tools are installed. Removing takes away only files that carry
// our mark, so a file of the same name that someone else wrote stays. Returns false when a file
// could not be written or removed; error then names it.
bool UpdateDesktopIntegration(const TDesktopIntegration& where, bool registerIt,
                              std::string* error = nullptr);

// program quoted for the Exec key of a desktop entry (the Desktop Entry format's quoting, then the
// escaping of a string value).
std::string DesktopExecArgument(std::string_view program);

} // namespace duskmap
