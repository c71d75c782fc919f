// SPDX-License-Identifier: MIT
// The real program under a German locale: the catalogue built beside it translates the CSV
// headers, the headless messages, --help and the usage errors; other locales and a language
// without a catalogue keep them English.
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string_view>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

// Four locales run over the same scan: both German ones, with and without a codeset, give German
// headers, while C.UTF-8 and a locale that has no catalogue give the English ones.
TEST(TranslatedRun, CsvHeadersFollowTheLocale) {
    test::TempDir dir;
    test::WriteFile(dir / "data" / "a.txt", "hello");
    struct Case {
        const char* lang;
        const char* fileData;
        const char* fileTypes;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "Dateiname,Größe,Belegt,Geändert,Attribute,Dateien,Ordner",
         "Erweiterung,Dateityp,Prozent,Größe,Belegt,Dateien"},
        {"de_AT", "Dateiname,Größe,Belegt,Geändert,Attribute,Dateien,Ordner",
         "Erweiterung,Dateityp,Prozent,Größe,Belegt,Dateien"},
        {"C.UTF-8", "File Name,Size,Allocated,Modified,Attributes,Files,Folders",
         "Extension,File Type,Percent,Size,Allocated,Files"},
        {"xx_XX.UTF-8", "File Name,Size,Allocated,Modified,Attributes,Files,Folders",
         "Extension,File Type,Percent,Size,Allocated,Files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        // Every case writes to the same two paths, so each run overwrites the previous run's
        // exports before they are read.
        const std::string files = (dir / "files.csv").string();
        const std::string types = (dir / "types.csv").string();
        // XDG_CONFIG_HOME points the settings at the temporary folder. DISPLAY, LC_ALL,
        // LC_MESSAGES and LANGUAGE are set empty, so LANG alone chooses the language of each run.
        const auto result = test::RunProcess(
            DUSKMAP_BINARY,
            {"--export=" + files, "--exportfiletypes=" + types, (dir / "data").string()},
            {"XDG_CONFIG_HOME=" + dir.str(),
             "DISPLAY=", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE=", std::string("LANG=") + c.lang});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string fileData = test::ReadFile(files);
        const std::string fileTypes = test::ReadFile(types);
        // Only the header line is compared. That is everything before the first CRLF, which must
        // be the three-byte prefix and then the column names; for example, de_AT must give
        // "Dateiname,Größe,...".
        EXPECT_EQ(fileData.substr(0, fileData.find("\r\n")),
                  std::string("\xEF\xBB\xBF") + c.fileData);
        EXPECT_EQ(fileTypes.substr(0, fileTypes.find("\r\n")),
                  std::string("\xEF\xBB\xBF") + c.fileTypes);
        // A successful export prints nothing to standard error in any of the four locales.
        EXPECT_EQ(result.err, "");
    }
}

// A source that does not exist ends the run with exit code 1 and a German message that names the
// path exactly as it was given.
TEST(TranslatedRun, HeadlessMessagesInGerman) {
    test::TempDir dir;
    const auto result = test::RunProcess(
        DUSKMAP_BINARY, {"--export=" + (dir / "x.csv").string(), (dir / "missing").string()},
        {"XDG_CONFIG_HOME=" + dir.str(), "DISPLAY=", "LC_ALL=", "LANGUAGE=", "LANG=de_DE.UTF-8"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "duskmap: Quelle nicht gefunden: " + (dir / "missing").string() + "\n");
}

// What the engine and the exports refuse reaches the user in German too: the paths as given,
// the exit codes as in English.
TEST(TranslatedRun, EngineAndExportFailuresInGerman) {
    test::TempDir dir;
    test::WriteFile(dir / "data" / "a.txt", "hello");
    test::WriteFile(dir / "other" / "b.txt", "world");
    test::WriteFile(dir / "empty.csv", "");
    // A named pipe exists but is none of the accepted kinds of source, so the run is refused by
    // the type check, not by the lookup.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "out" / "adir");
    // Every run uses the same settings folder and clears the same variables, so LANG is the only
    // difference between the German and English runs below.
    const auto run = [&](const char* lang, const std::vector<std::string>& args) {
        return test::RunProcess(DUSKMAP_BINARY, args,
                                {"XDG_CONFIG_HOME=" + dir.str(), "DISPLAY=", "LC_ALL=",
                                 "LC_MESSAGES=", "LANGUAGE=", std::string("LANG=") + lang});
    };
    const std::string x = "--export=" + (dir / "x.csv").string();
    const std::string pipe = (dir / "pipe").string();

    auto result = run("de_DE.UTF-8", {x, pipe});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "duskmap: " + pipe +
                              " ist ein FIFO: eine Quelle muss ein Ordner, eine reguläre Datei "
                              "oder ein Blockgerät sein\n");
    // The same refusal under C.UTF-8 keeps the English text and exits with the same code, 1.
    result = run("C.UTF-8", {x, pipe});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "duskmap: " + pipe +
                              " is a FIFO: a source must be a folder, a regular file or a block "
                              "device\n");

    // The system's own words for the failure follow the C library's catalogues: not compared.
    const std::string adir = (dir / "out" / "adir").string();
    // The export target is an existing directory, so creating the CSV there fails. Only the German
    // prefix up to the path is checked.
    result = run("de_DE.UTF-8", {"--export=" + adir, (dir / "data").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.starts_with("duskmap: Fehler beim Anlegen von " + adir + ": "))
        << result.err;

    const std::string empty = (dir / "empty.csv").string();
    // An empty CSV given as the source is read as a saved scan and is refused because it has no
    // data rows.
    result = run("de_DE.UTF-8", {x, empty});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "duskmap: Scan fehlgeschlagen: " + empty +
                              " ist keine von Duskmap geschriebene Dateidaten-CSV (sie hat keine "
                              "Datenzeilen)\n");

    const std::string base = (dir / "base.csv").string();
    const std::string types = (dir / "types.csv").string();
    // This English run writes a real file-data CSV of data and a file-types CSV. The German runs
    // below use both of them as comparison bases.
    result =
        run("C.UTF-8", {"--export=" + base, "--exportfiletypes=" + types, (dir / "data").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string changes = "--exportchanges=" + (dir / "c.csv").string();
    // The base was scanned from data, so comparing it with other is refused, and the message names
    // both sources.
    result = run("de_DE.UTF-8", {"--compare=" + base, changes, (dir / "other").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "duskmap: Die Vergleichsbasis ist ein Scan von " +
                              (dir / "data").string() + ", nicht von " + (dir / "other").string() +
                              ": Vergleichen Sie Scans derselben Quelle\n");
    // A file-types CSV is not file data, so reading it as a base fails with the no-data-rows
    // message, wrapped inside the base's own German message.
    result = run("de_DE.UTF-8", {"--compare=" + types, changes, (dir / "data").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "duskmap: Die Vergleichsbasis " + types +
                              " kann nicht gelesen werden: " + types +
                              " ist keine von Duskmap geschriebene Dateidaten-CSV (sie hat keine "
                              "Datenzeilen)\n");
    // A refused comparison leaves no changes file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "c.csv"));
}

// The switch names of --help, as a completion or the manual page reads them: the first word of
// every line that starts with "  -", up to "=" or a blank.
std::set<std::string> helpSwitchNames(const std::string& help) {
    std::set<std::string> names;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // The name runs from byte 2 to the first "=" or blank. For "  --help   diesen…" the blank
        // is found at 8, so substr(2, 6) gives "--help". With neither character present, npos
        // minus 2 keeps the rest of the line.
        if (line.starts_with("  -")) names.insert(line.substr(2, line.find_first_of("= ", 2) - 2));
    }
    return names;
}

// Columns on a terminal: UTF-8 characters.
size_t columns(std::string_view text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which gives one count
    // per character: "Größe" is 6 bytes and 5 columns. Wide and combining characters get no
    // special weight.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

TEST(TranslatedRun, HelpAndUsageErrorsInGerman) {
    test::TempDir dir;
    const auto run = [&](const char* lang, const std::vector<std::string>& args) {
        return test::RunProcess(DUSKMAP_BINARY, args,
                                {"XDG_CONFIG_HOME=" + dir.str(), "DISPLAY=", "LC_ALL=",
                                 "LC_MESSAGES=", "LANGUAGE=", std::string("LANG=") + lang});
    };
    // Both help texts come from the same binary; only LANG differs between the two runs.
    const auto german = run("de_DE.UTF-8", {"--help"});
    const auto english = run("C.UTF-8", {"--help"});
    ASSERT_EQ(german.exitCode, 0) << german.err;
    ASSERT_EQ(english.exitCode, 0) << english.err;
    EXPECT_TRUE(english.out.starts_with("Usage: duskmap [SWITCHES] [SOURCE]\n")) << english.out;
    EXPECT_TRUE(german.out.starts_with("Aufruf: duskmap [OPTIONEN] [QUELLE]\n")) << german.out;
    // The placeholder BILD.png is translated while the switch name stays as it is, and the
    // description still starts at the shared column.
    EXPECT_NE(german.out.find("\n  --exporttreemap=BILD.png die Treemap als PNG-Bild schreiben "
                              "(ohne Fenster)\n"),
              std::string::npos)
        << german.out;
    EXPECT_NE(german.out.find("\n  --help                   diesen Text zeigen (auch -h)\n"),
              std::string::npos);
    EXPECT_NE(german.out.find("\nExit-Status: 0 erledigt; 1 fehlgeschlagen"), std::string::npos);
    // The short form -h must print exactly the same German text as --help.
    EXPECT_EQ(run("de_DE.UTF-8", {"-h"}).out, german.out);

    // The switches keep their names in every language: the same set as in English.
    const std::set<std::string> names = helpSwitchNames(english.out);
    // Checking a few known names stops the set comparison below from passing on two empty sets.
    EXPECT_TRUE(names.contains("--export") && names.contains("--treemapsize") &&
                names.contains("-setlanguage") && names.contains("-uninstall"));
    EXPECT_EQ(helpSwitchNames(german.out), names);
    // The German help keeps the layout: lines of at most 80 columns, the descriptions of the
    // switches starting in one column.
    std::istringstream lines(german.out);
    // Lines are measured in characters, not bytes, because each German umlaut takes two bytes.
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        EXPECT_LE(columns(line), 80u);
        if (line.starts_with("  -")) {
            // The loop ends with at as the byte index of the first character that has 27
            // characters before it. For a prefix of ASCII only, at is 27.
            size_t at = 0; // the byte where column 27 starts
            while (at < line.size() && columns(line.substr(0, at)) < 27)
                ++at;
            // A blank just before that point and a non-blank at it mean the description starts
            // exactly at column 27, counting from zero, whatever umlauts come before it.
            EXPECT_EQ(line[at - 1], ' ');
            EXPECT_NE(line[at], ' ');
        } else if (line.starts_with("   ")) {
            // Continuation lines of a description must be indented to the same column.
            EXPECT_EQ(line.find_first_not_of(' '), 27u);
        }
    }

    // Usage errors: the switch names and values as typed, the rest in German.
    auto result = run("de_DE.UTF-8", {"--exprot=x.csv", dir.str()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "duskmap: Unbekannte Option --exprot (meinten Sie --export?); siehe "
                          "duskmap --help\n");
    // An empty value after "=" is also a usage error, and the German text puts German quotation
    // marks around "=".
    result = run("de_DE.UTF-8", {"--export=", dir.str()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "duskmap: --export= nennt keine Datei: Schreiben Sie --export=DATEI ohne "
                          "Leerzeichen nach „=“; siehe duskmap --help\n");
    // The same mistake under another locale stays English.
    result = run("C.UTF-8", {"--export=", dir.str()});
    EXPECT_EQ(result.err, "duskmap: --export= names no file: write --export=FILE without a blank "
                          "after \"=\"; see duskmap --help\n");
}

} // namespace
} // namespace duskmap
