// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace duskmap {

class TIniFile;

// A command of the user's own, run on an item of the tree from its menu or the Cleanup menu.
// The command line names the item with placeholders: %p its full path, %n its name, %d the
// folder holding it, %% a percent sign. Each placeholder's value stays within the word it
// stands in: the words become the program's arguments as they are, never read by a shell,
// unless the user asks for a shell, and then every value is quoted so that the shell reads
// it back exactly.
struct TCleanupCommand {
    enum class TItems : uint8_t { Files, Folders, Both };
    enum class TRefresh : uint8_t { None, Item, Parent };

    std::string title;
    std::string commandLine;
    TItems items = TItems::Both;
    bool enabled = true;
    bool shell = false;    // run through /bin/sh -c
    bool terminal = false; // run in a terminal window, its output shown there
    bool confirm = true;   // ask before running
    TRefresh refresh = TRefresh::Item;

    bool AppliesTo(bool folder) const {
        return items == TItems::Both ||
               (folder ? items == TItems::Folders : items == TItems::Files);
    }
    bool operator==(const TCleanupCommand&) const = default;
};

// The examples a new settings file starts with, all off: a folder packed with tar and zstd, a
// terminal showing du -sh, make clean in a folder.
std::vector<TCleanupCommand> ExampleCleanupCommands();

// The words of a command line: separated by blanks, grouped by single quotes (taken as they
// are) or double quotes (where a backslash keeps the next character), a backslash outside
// quotes keeping the next character. False when a quote is not closed.
bool SplitCommandLine(std::string_view line, std::vector<std::string>& words);

// The item a command runs on. A name beginning with "-" is given as "./name", which names the
// same item in the folder the command runs in and cannot be read as an option.
struct TCleanupItem {
    std::string path;   // full path
    std::string name;   // last component
    std::string folder; // the folder holding it
};
TCleanupItem CleanupItemOf(std::string_view path);

// The program and its arguments for the item: the words of the command line with their
// placeholders replaced, or /bin/sh -c and the line with each value single-quoted when the
// command asks for a shell. Empty with error set when the line cannot be read (an unclosed
// quote, an unknown placeholder, no program).
std::vector<std::string> CleanupArguments(const TCleanupCommand& command, const TCleanupItem& item,
                                          std::string& error);

// Stored in the settings file's [CleanupCommands] section: Count, then Title1, Command1, ... .
// A file without the section gives the examples.
std::vector<TCleanupCommand> ReadCleanupCommands(const TIniFile& ini);
void WriteCleanupCommands(TIniFile& ini, const std::vector<TCleanupCommand>& commands);

} // namespace duskmap
