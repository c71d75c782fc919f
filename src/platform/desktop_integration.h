// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_entry.h"

namespace duskmap {

// The per-user desktop integration: the application's desktop entry (in the application menu,
// and in "Open With" for *.mft dumps), the MIME type of MFT dumps, and for folders the file
// managers' own menus: a Nautilus script, a Dolphin service menu and a Nemo action. The entry
// does not list inode/directory: an entry in the user's folder outranks the file manager's
// wherever no mimeapps.list names a default, so Duskmap would become the program that opens
// every folder. Everything lies under dataHome ($XDG_DATA_HOME, else ~/.local/share); no system
// folder and no mimeapps.list is touched.
struct TDesktopIntegration {
    std::string dataHome;
    std::string program; // the window program the entries start, a full path
    // Where packaged desktop entries lie ($XDG_DATA_DIRS). When one of them starts program
    // already, no entry of our own is written: the menu would list Duskmap twice.
    std::vector<std::string> systemDataDirs;
};

// The settings key of the option, in the window's section; -uninstall turns it off.
inline constexpr const char* kIntegrationSection = "frmDuskmapMain";
inline constexpr const char* kIntegrationKey = "actWindowsContextMenu_Checked";

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string UserDataHome();
// The absolute folders of $XDG_DATA_DIRS, else /usr/local/share and /usr/share.
std::vector<std::string> SystemDataDirs();

// The files that UpdateDesktopIntegration writes, relative to dataHome. The desktop entry has an
// ID of its own, so that it never hides the packaged io.github.duskmap.Duskmap.desktop; while
// that one lists Duskmap in the menu, ours stays out of it (NoDisplay) and serves "Open With".
std::vector<std::string> DesktopIntegrationFiles();

// Writes (registerIt) or removes the integration, then refreshes the MIME and application caches
// where something changed, when their tools are installed.
//
// Every file written carries our mark and a note of what writing it made: the folders it created
// and the caches that did not exist before. Removing takes away only files with the mark, so a
// file of the same name that someone else wrote stays; then the folders noted, each only while
// it is empty, and the caches noted when nothing but ours was in them (the others are
// regenerated). Returns false when something could not be written or removed; error then holds
// one line for each, naming the path.
bool UpdateDesktopIntegration(const TDesktopIntegration& where, bool registerIt,
                              std::string* error = nullptr);

// "-uninstall": stores the option as off in settingsFile (empty: no settings), so that the next
// start does not write the integration again, then removes it as UpdateDesktopIntegration does.
// A settings file that cannot be read is not overwritten. Returns false when the option could not
// be stored or something could not be removed; error names each.
bool UninstallDesktopIntegration(const TDesktopIntegration& where, const std::string& settingsFile,
                                 std::string* error = nullptr);

} // namespace duskmap
