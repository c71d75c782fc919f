// SPDX-License-Identifier: MIT
#include "app/start_sequence.h"

#include <algorithm>
#include <iostream>
#include <utility>
#include <vector>

#include "base/clparameters.h"
#include "base/debug_log.h"
#include "base/language.h"
#include "base/program_options.h"
#include "base/translation.h"
#include "settings/ini_file.h"

namespace duskmap {

namespace {

// This is the settings-file section that holds the language and the run-as-admin keys.
constexpr const char* kMainSection = "frmDuskmapMain";

bool firstArgumentIs(const char* command) {
    // The first plain argument is compared ignoring case, so "-SetLanguage" also matches. A
    // missing argument reads as "" and matches no command.
    return EqualsIgnoreAsciiCase(GetPlainParam(1), command);
}

// A language code names a folder of catalogues: letters, digits and "_-@." only, never a path.
bool isLanguageCode(std::string_view code) {
    // "de_DE.UTF-8" passes. ".." fails on its leading dot, and "de/x" fails on the slash, so the
    // code can never step out of the locale folder.
    return !code.empty() && code.size() <= 32 && code.front() != '.' &&
           code.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789_-@.") == std::string_view::npos;
}

// The language the window or -setlanguage stored, else the locale's.
std::string storedLanguage(const TIniFile& ini) {
    const std::string stored = ini.ReadString(kMainSection, "language", {});
    // An empty or refused stored value falls back to the locale's language code.
    return isLanguageCode(stored) ? stored : ProgramOptions().DefaultLanguageCode;
}

// Steps of the start sequence that read and write the settings file. Any failure leaves what
// was reached so far.
void readStoredStartOptions(const TStartTargets& targets, bool& runAsAdminAtStart) {
    TProgramOptions& options = ProgramOptions();
    try {
        // Opening the settings file may throw; the catch below then leaves runAsAdminAtStart false
        // and the language as RunStartSequence already set it.
        TIniFile ini(targets.settingsFile);
        // On Linux the option defaults to off: a desktop program that asks for the root
        // password at every start is not expected.
        runAsAdminAtStart =
            ini.ReadString(kMainSection, "actRunAsAdmin_Checked", "FALSE") == "TRUE";
        // The code is written before the catalogue check, so an unknown but well-formed code is
        // still stored, and the warning follows.
        if (firstArgumentIs("-setlanguage") && isLanguageCode(GetPlainParam(2))) {
            const std::string code = GetPlainParam(2);
            ini.WriteString(kMainSection, "language", code);
            const std::vector<std::string> known = CatalogueLanguages(targets.localeFolder);
            if (code != "en" && std::find(known.begin(), known.end(), code) == known.end()) {
                // "en" always heads the list: with catalogues de and fr, "xx" reports "en, de,
                // fr".
                std::string list = "en";
                for (const std::string& other : known)
                    list += ", " + other;
                std::cerr << "duskmap: "
                          << Formatted(Translate("there is no catalogue for the language %s, so "
                                                 "the texts stay English (languages: %s)"),
                                       code.c_str(), list.c_str())
                          << "\n";
            }
        }
        // The language is read back after the possible write, so a code stored just now takes
        // effect for this run.
        options.CurrentLanguage = storedLanguage(ini);
        UseLanguage(options.CurrentLanguage, targets.localeFolder);
    } catch (const std::exception& e) {
        DebugLogNoThrow(std::string("Settings file not usable: ") + e.what());
    }
}

} // namespace

namespace {

// Columns a text takes on a terminal: its UTF-8 characters, so that a translated text with
// umlauts wraps and lines up as an English one does.
size_t columns(std::string_view text) {
    // Only UTF-8 continuation bytes (10xxxxxx) are skipped: "Größe" is 7 bytes and 5 columns.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// text cut into lines of at most width columns at blanks, every line after the first indented
// by indent blanks.
std::string wrapped(std::string_view text, size_t width, size_t indent, size_t firstColumn = 0) {
    std::string out;
    // firstColumn is where the caller has already written to on the current line; indent is where
    // continuation lines start.
    size_t column = firstColumn;
    while (!text.empty()) {
        const size_t blank = text.find(' ');
        const std::string_view word = text.substr(0, blank);
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
        // A word is moved to a new line only when something already stands past the indent. A word
        // wider than the width therefore stays whole on its own line rather than looping.
        if (column > indent && column + 1 + columns(word) > width) {
            out += '\n' + std::string(indent, ' ');
            column = indent;
        } else if (column > firstColumn || (column > indent && !out.empty())) {
            out += ' ';
            ++column;
        }
        out += word;
        column += columns(word);
    }
    // The result always ends with a newline, even for an empty text.
    return out + '\n';
}

} // namespace

std::string HelpText() {
    constexpr size_t kWidth = 80;
    // The switch names and the -setlanguage and -uninstall commands stay as typed in every
    // language; the placeholders after "=" and the texts are translated.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const TSwitchInfo& info : KnownSwitches()) {
        // Switches with an empty help text are left out of --help.
        if (!*info.help) continue;
        std::string left = std::string("  --") + info.name;
        // Only the placeholder of a switch that takes a value is translated; any other argument
        // text is shown as typed.
        if (*info.argument)
            left += "=" + (info.takesValue ? Translate(info.argument) : info.argument);
        entries.emplace_back(left, Translate(info.help));
    }
    entries.emplace_back("  -setlanguage " + Translate("CODE"),
                         Translate("store the interface language and end"));
    entries.emplace_back("  -uninstall", Translate("remove the desktop integration and end"));
    // The descriptions start in one column, further right when a translated placeholder is
    // longer than the English ones.
    size_t column = 27;
    for (const auto& [left, help] : entries)
        column = std::max(column, columns(left) + 1);

    std::string text = Translate("Usage: duskmap [SWITCHES] [SOURCE]") + "\n";
    text += wrapped(
        Translate("Scans SOURCE and shows where the space goes: in the window, or headless when "
                  "an export is asked for. SOURCE is a folder, a mount point, an NTFS block "
                  "device or volume image, an MFT dump file (.mft) or a file-data CSV file "
                  "written earlier (.csv)."),
        kWidth, 0);
    text += wrapped(Translate("SOURCE may also be an export written by ncdu -o or gdu -o (JSON, "
                              "plain or gzip-compressed); - reads one from standard input. A "
                              "FILE of - is standard output."),
                    kWidth, 0);
    text += "\n";
    text += wrapped(
        Translate("Switches are --name or --name=VALUE; a switch that takes a value may also be "
                  "followed by it (--export out.csv). -- ends the switches."),
        kWidth, 0);
    for (auto& [left, help] : entries) {
        // The column is always at least columns(left)+1, so the padding is never negative and
        // leaves at least one blank.
        left.append(column - columns(left), ' ');
        // The description starts at the padded column, and its continuation lines are indented to
        // that same column.
        text += left + wrapped(help, kWidth, column, column);
    }
    text += "\n";
    text +=
        wrapped(Translate("FILE names may hold %d (the date, yyyymmdd) and %t (the time, HHnnss); "
                          "missing folders are made."),
                kWidth, 0);
    text += "\n";
    text += wrapped(
        Translate("Filters: patterns separated by \"|\", letter case ignored. A pattern with * "
                  "or ? must match the whole path (a * is put in front); any other pattern "
                  "matches anywhere in it. Folder paths end in \"/\", files without an "
                  "extension in \".\" (so *. selects them). The filters choose the CSV rows and "
                  "the file types counted; the treemap image always shows the whole scan."),
        kWidth, 0);
    text += "\n";
    text += wrapped(
        Translate("Folders that cannot be read completely (no permission) are counted on "
                  "stderr; what could be listed is kept, and the exit code stays 0 unless the "
                  "source itself fails. DUSKMAP_WALK_THREADS=N in the environment sets the "
                  "folder walk's threads (8); the result does not depend on it."),
        kWidth, 0);
    text += "\n";
    text += wrapped(Formatted(Translate("Treemap size: %s."), Translate(kTreemapSizeRule).c_str()),
                    kWidth, 0);
    text += "\n";
    text += wrapped(
        Translate("Exit status: 0 done; 1 failed (the source is missing or unreadable, the scan "
                  "found no tree, an output file could not be written); 2 usage (an unknown "
                  "switch, a switch given twice with different values, a missing or refused "
                  "value, two outputs naming one file, more than one source for an export)."),
        kWidth, 0);
    return text;
}

int RunStartSequence(std::vector<std::string> args, TElevation& elevation,
                     const TStartTargets& targets) {
    // This must come first: everything below reads the process-wide command line. SwitchTakesValue
    // lets "--export out.csv" become "--export=out.csv".
    SetProcessCommandLine(TCommandLine(std::move(args), SwitchTakesValue));
    TProgramOptions& options = ProgramOptions();
    // The options are reset so that each call starts from the struct defaults, not from a previous
    // run's switches.
    options = TProgramOptions{};

    options.LocaleFolder = targets.localeFolder;
    options.SettingsFile = targets.settingsFile;
    // Only a bare --debug or --debug=1 enables the log; --debug=yes does not.
    options.DebugLogEnabled = GetParamValue("debug", "") == "1";
    DebugLog(std::string("Duskmap64 ") + kProgramVersion + " Start");
    DebugLog(Translate("Command line") + ": " + GetSwitchParams());
    options.DefaultLanguageCode = DefaultLanguageCode(targets.localeFolder, UserLocaleLanguage());
    DebugLog("DefaultLanguageCode=" + options.DefaultLanguageCode);

    bool runAsAdminAtStart = false;
    options.CurrentLanguage = options.DefaultLanguageCode;
    // The export switches are read before any early return, so --help and a refused command line
    // still see them parsed.
    ReadExportSwitches(ProcessCommandLine(), options);

    // --help and a refused command line speak the language the run itself would; the settings
    // file is only read here, -setlanguage stores its code once the command line is accepted.
    try {
        // A temporary, read-only look at the settings file: --help and the refusal message use the
        // stored language, while writing waits until the command line is accepted.
        options.CurrentLanguage = storedLanguage(TIniFile(targets.settingsFile));
    } catch (const std::exception&) {
        // Reported by readStoredStartOptions; the locale's language meanwhile.
    }
    UseLanguage(options.CurrentLanguage, targets.localeFolder);

    // Help is answered before CommandLineProblem, so --help works even next to otherwise refused
    // switches. "-h" must match exactly, in this case.
    if (GetParamValue("help", "") == "1" || GetPlainParam(1) == "-h") {
        std::cout << HelpText();
        return 0;
    }
    if (GetParamValue("version", "") == "1") {
        std::cout << "Duskmap " << kProgramVersion
                  << "\nCopyright (c) 2026 The Duskmap developers\n"
                     "License MIT: <https://opensource.org/licenses/MIT>\n"
                     "This is free software: you are free to change and redistribute it.\n"
                     "There is NO WARRANTY, to the extent permitted by law.\n";
        return 0;
    }
    // A refused command line ends with exit code 2 before anything is uninstalled, stored or run.
    if (const std::string problem = CommandLineProblem(ProcessCommandLine()); !problem.empty()) {
        DebugLog("Command line refused: " + problem);
        std::cerr << "duskmap: " << Formatted(Translate("%s; see duskmap --help"), problem.c_str())
                  << "\n";
        return 2;
    }
    // -uninstall runs before the settings file is read or written. Without an uninstall target it
    // still ends with 0.
    if (firstArgumentIs("-uninstall")) return targets.uninstall ? targets.uninstall() : 0;
    readStoredStartOptions(targets, runAsAdminAtStart);
    // -setlanguage with a non-empty code ends here with 0 once readStoredStartOptions has had its
    // chance to store it.
    if (firstArgumentIs("-setlanguage") && !GetPlainParam(2).empty()) return 0;

    if (!options.ExportFileName.empty() || !options.FileTypesExportFileName.empty() ||
        !options.DumpMFTFileName.empty() || !options.ExportTreemapFileName.empty() ||
        !options.ExportChangesFileName.empty() || !options.DuplicatesFileName.empty() ||
        !options.ExportNcduFileName.empty()) {
        options.CommandLineMode = true;
        // In headless mode the stored run-as-admin option no longer counts: the value given to
        // ShouldRelaunchElevated is true only when an MFT dump is asked for.
        runAsAdminAtStart = !options.DumpMFTFileName.empty();
    }

    const bool elevated = elevation.IsElevated(GetParamValue("runningas", "") == "1");
    if (ShouldRelaunchElevated(GetParamValue("admin", "") == "1", runAsAdminAtStart, elevated)) {
        // After a successful relaunch this process ends with 0. Otherwise it logs and carries on
        // unelevated.
        if (elevation.RelaunchElevated(GetPlainParam(1), ProcessCommandLine().Switches())) return 0;
        DebugLog("Elevated relaunch not available, going on unelevated");
    }

    DebugLog("Creating Mutex");
    int exitCode = 0;
    if (options.CommandLineMode) {
        // A missing target gives exit code 1 rather than a call through an empty std::function.
        exitCode = targets.runHeadless ? targets.runHeadless() : 1;
    } else {
        exitCode = targets.runWindow ? targets.runWindow() : 1;
    }
    DebugLog(Translate("Terminating"));
    return exitCode;
}

} // namespace duskmap
