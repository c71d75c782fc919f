// SPDX-License-Identifier: MIT
#include "settings/cleanup_commands.h"

#include "settings/ini_file.h"
#include "base/translation.h"

namespace duskmap {

namespace {

// Section name shared by ReadCleanupCommands and WriteCleanupCommands. Under it sit the key Count
// and the numbered keys Title1, Command1 and so on.
constexpr std::string_view kSection = "CleanupCommands";
// Upper bound on stored commands. Reading clamps Count to it and writing stores at most this many,
// so a huge Count in a hand-edited file cannot drive a long loop.
constexpr int kMaxCommands = 100;

// The value of placeholder letter c, or false when c names none.
bool placeholder(char c, const TCleanupItem& item, std::string& value) {
    // Only the letters p, n and d name values here; expand handles %% itself before asking.
    switch (c) {
    case 'p':
        value = item.path;
        return true;
    case 'n':
        value = item.name;
        return true;
    case 'd':
        value = item.folder;
        return true;
    default:
        return false;
    }
}

// text with its placeholders replaced, each value passed through quote.
template <typename Quote>
bool expand(std::string_view text, const TCleanupItem& item, Quote quote, std::string& out,
            std::string& error) {
    // Walks the text once, and a percent sign consumes the character after it. Example: with name
    // "a b", the text x%n%% gives x, then quote("a b"), then %. out is appended to, not cleared,
    // and error is set only on a false return.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A lone % as the last character has nothing to name, so the whole line is refused rather
        // than copied.
        if (i + 1 >= text.size()) {
            error = Translate("A percent sign at the end of the command line: write %% for one");
            return false;
        }
        const char c = text[++i];
        std::string value;
        if (c == '%') {
            out += '%';
        } else if (placeholder(c, item, value)) {
            // Only placeholder values pass through quote. Literal text and %% stay as written, so
            // in shell mode the user's own quoting and operators still reach the shell.
            out += quote(value);
        } else {
            error = Formatted(Translate("Unknown placeholder %%%c: use %%p, %%n, %%d or %%%%"), c);
            return false;
        }
    }
    return true;
}

// A value single-quoted for /bin/sh: quotes inside it closed, escaped and opened again.
std::string singleQuoted(const std::string& value) {
    // Inside single quotes /bin/sh takes every character literally except the quote itself. Each
    // embedded quote therefore becomes '\'' (close, escaped quote, reopen). Example: it's gives
    // 'it'\''s'.
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

} // namespace

// Each entry lists, in the struct's field order, title, command line, items, enabled, shell,
// terminal, confirm and refresh, and all three have enabled false. The du entry needs shell true
// for its ";" and ${SHELL:-sh}, which keeps the terminal open after du ends.
std::vector<TCleanupCommand> ExampleCleanupCommands() {
    using TItems = TCleanupCommand::TItems;
    using TRefresh = TCleanupCommand::TRefresh;
    return {
        {Translate("Compress folder (tar + zstd)"), "tar --zstd -cf %n.tar.zst -- %n",
         TItems::Folders, false, false, false, true, TRefresh::Parent},
        {Translate("Show size in a terminal (du -sh)"), "du -sh -- %p; exec \"${SHELL:-sh}\"",
         TItems::Both, false, true, true, false, TRefresh::None},
        {Translate("Delete build artefacts (make clean)"), "make clean", TItems::Folders, false,
         false, false, true, TRefresh::Item},
    };
}

// Blanks are space, tab and newline, and runs of them yield no empty words. Quoted parts join the
// text around them, so x'y z' is the single word xy z. Example: a "b c" 'd\e' gives the three
// words a, b c and d\e.
bool SplitCommandLine(std::string_view line, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) return false;
            word += line.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            // Inside double quotes a backslash is dropped and the character after it is kept, even
            // when that is a quote.
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                word += line[i];
            }
            // Reaching the end of the line means the double quote was never closed.
            if (i >= line.size()) return false;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else {
            // Also reached by a backslash that ends the line, which is kept as an ordinary
            // character.
            word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return true;
}

// Trailing slashes are stripped, except from a lone "/". So "/home/u/-x/" gives path /home/u/-x,
// name ./-x and folder /home/u. "/a" has folder "/", and a bare "file" has folder ".".
TCleanupItem CleanupItemOf(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    TCleanupItem item;
    item.path = std::string(path);
    const size_t slash = path.rfind('/');
    item.name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    item.folder = slash == std::string_view::npos ? "."
                  : slash == 0                    ? "/"
                                                  : std::string(path.substr(0, slash));
    // Never an option to the program: the command runs in the item's folder.
    if (item.name.starts_with('-')) item.name = "./" + item.name;
    return item;
}

std::vector<std::string> CleanupArguments(const TCleanupCommand& command, const TCleanupItem& item,
                                          std::string& error) {
    // Cleared first, so an empty result with a non-empty error is the one sign of failure.
    error.clear();
    if (command.shell) {
        std::string script;
        // Shell mode expands the whole line at once, quoting each value, and does not split it;
        // the shell parses it.
        if (!expand(command.commandLine, item, singleQuoted, script, error)) return {};
        // Checked after expansion, so a line of only blanks is refused, while any placeholder
        // makes the script non-empty.
        if (script.find_first_not_of(" \t\n") == std::string::npos) {
            error = Translate("The command line is empty");
            return {};
        }
        return {"/bin/sh", "-c", script};
    }
    std::vector<std::string> words;
    // Non-shell mode splits before expanding. A value holding spaces or quotes, such as the name
    // "a b", therefore stays one argument.
    if (!SplitCommandLine(command.commandLine, words)) {
        error = Translate("A quote in the command line is not closed");
        return {};
    }
    if (words.empty()) {
        error = Translate("The command line is empty");
        return {};
    }
    std::vector<std::string> arguments;
    arguments.reserve(words.size());
    for (const std::string& word : words) {
        std::string expanded;
        if (!expand(
                word, item, [](const std::string& v) { return v; }, expanded, error))
            return {};
        arguments.push_back(std::move(expanded));
    }
    return arguments;
}

std::vector<TCleanupCommand> ReadCleanupCommands(const TIniFile& ini) {
    // Without a Count key the examples are returned. A section with Count=0 gives an empty list
    // instead.
    if (!ini.ValueExists(kSection, "Count")) return ExampleCleanupCommands();
    std::vector<TCleanupCommand> commands;
    const int64_t count =
        std::clamp<int64_t>(ini.ReadInteger(kSection, "Count", 0), 0, kMaxCommands);
    for (int64_t i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        TCleanupCommand c;
        c.title = ini.ReadString(kSection, "Title" + n, "");
        c.commandLine = ini.ReadString(kSection, "Command" + n, "");
        // Unknown Items numbers fall to Both and unknown Refresh numbers to Item. The known
        // numbers match what WriteCleanupCommands stores from the enum order: Files 0, Folders 1,
        // Both 2, and None 0, Item 1, Parent 2.
        const int64_t items = ini.ReadInteger(kSection, "Items" + n, 2);
        c.items = items == 0   ? TCleanupCommand::TItems::Files
                  : items == 1 ? TCleanupCommand::TItems::Folders
                               : TCleanupCommand::TItems::Both;
        // Defaults to false here, unlike a new TCleanupCommand, so an entry without the key stays
        // off.
        c.enabled = ini.ReadBool(kSection, "Enabled" + n, false);
        c.shell = ini.ReadBool(kSection, "Shell" + n, false);
        c.terminal = ini.ReadBool(kSection, "Terminal" + n, false);
        c.confirm = ini.ReadBool(kSection, "Confirm" + n, true);
        const int64_t refresh = ini.ReadInteger(kSection, "Refresh" + n, 1);
        c.refresh = refresh == 0   ? TCleanupCommand::TRefresh::None
                    : refresh == 2 ? TCleanupCommand::TRefresh::Parent
                                   : TCleanupCommand::TRefresh::Item;
        // An entry with neither title nor command is dropped. Later entries move up, and the next
        // write renumbers them from 1.
        if (c.title.empty() && c.commandLine.empty()) continue;
        commands.push_back(std::move(c));
    }
    return commands;
}

void WriteCleanupCommands(TIniFile& ini, const std::vector<TCleanupCommand>& commands) {
    // The previous Count, read unclamped, tells how many numbered entries may still be on file.
    const int64_t before = ini.ReadInteger(kSection, "Count", 0);
    const auto count = static_cast<int64_t>(std::min<size_t>(commands.size(), kMaxCommands));
    // Entries past the new count are deleted so a shorter list leaves no stale keys. Example:
    // before 5 with 3 commands deletes the keys numbered 4 and 5.
    for (int64_t i = count + 1; i <= before; ++i) {
        const std::string n = std::to_string(i);
        for (const char* key :
             {"Title", "Command", "Items", "Enabled", "Shell", "Terminal", "Confirm", "Refresh"})
            ini.DeleteKey(kSection, key + n);
    }
    // Every key goes through WriteString, which with auto-save on may rewrite the file for each
    // changed value.
    ini.WriteInteger(kSection, "Count", count);
    for (int64_t i = 0; i < count; ++i) {
        const TCleanupCommand& c = commands[static_cast<size_t>(i)];
        const std::string n = std::to_string(i + 1);
        ini.WriteString(kSection, "Title" + n, c.title);
        ini.WriteString(kSection, "Command" + n, c.commandLine);
        ini.WriteInteger(kSection, "Items" + n, static_cast<int64_t>(c.items));
        ini.WriteBool(kSection, "Enabled" + n, c.enabled);
        ini.WriteBool(kSection, "Shell" + n, c.shell);
        ini.WriteBool(kSection, "Terminal" + n, c.terminal);
        ini.WriteBool(kSection, "Confirm" + n, c.confirm);
        ini.WriteInteger(kSection, "Refresh" + n, static_cast<int64_t>(c.refresh));
    }
}

} // namespace duskmap
