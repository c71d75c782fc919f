// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clparameters.h"
#include "base/translation.h"

namespace duskmap {

// What the command line asked for; set once during start-up, read by the scan, the headless run
// and the exports.
struct TProgramOptions {
    bool DebugLogEnabled = false;
    std::string ExportFileName;
    std::string FileTypesExportFileName;
    std::string ExportFilter;
    std::string ExportFilterExclude;
    bool ExportFolders = true;
    bool ExportFiles = true;
    int32_t ExportSortBy = 0;
    int32_t FileTypesSortBy = 1;
    bool ExportMFTRecNo = false;
    bool ExportAllDates = false;
    bool ExportAllSizes = false;
    bool ExportSplitFilename = false;
    bool ExportDriveCapacity = false;
    std::string DumpMFTFileName;
    // Comparison with an earlier scan: its CSV or MFT dump, and the file of changed rows.
    std::string CompareFileName;
    std::string ExportChangesFileName;
    // Duplicate files: the CSV of their groups and the smallest size that takes part.
    std::string DuplicatesFileName;
    uint64_t DuplicatesMinSize = uint64_t{1} << 20;
    // The scan as an ncdu export (JSON), which ncdu -f and gdu -f open.
    std::string ExportNcduFileName;
    // Treemap image of a headless run.
    std::string ExportTreemapFileName;
    int32_t TreemapWidth = 1920;
    int32_t TreemapHeight = 1080;
    bool TreemapGray = false;
    bool TreemapFreeSpace = false;
    bool TreemapAllocated = false;
    bool CommandLineMode = false;
    // Mounted file systems are walked folder by folder even where their tables can be read.
    bool Walk = false;
    std::string DefaultLanguageCode = "en";
    std::string CurrentLanguage = "en";
    // Where the start-up found the catalogues and the settings file (the window reads both).
    std::string LocaleFolder;
    std::string SettingsFile;
};

// Decimal integer with an optional sign filling the whole text and fitting 32 bits; anything
// else gives defaultValue.
int32_t StrToIntDef(std::string_view text, int32_t defaultValue);

// A byte count written as digits with an optional unit: K, M, G, T (or KB, KiB, MB, ...; all
// powers of 1024, letter case ignored), for example "4096", "64K", "1 MiB". Empty when the text
// is not such a count, is 0, or does not fit 64 bits.
std::optional<uint64_t> ParseByteCount(std::string_view text);

// The treemap image is held in memory whole, three bytes a pixel, before it is written; this caps
// it. libpng writes no side longer than a million pixels.
inline constexpr uint64_t kMaxTreemapImageBytes = uint64_t{1} << 30;
inline constexpr int32_t kMaxTreemapSide = 1000000;
// Marked for the catalogue; Translate it where it is shown.
inline constexpr const char* kTreemapSizeRule =
    N_("WIDTHxHEIGHT in pixels, each side from 1 to 1000000 and WIDTH x HEIGHT x 3 bytes at most "
       "1 GiB (for example 1920x1080)");

// "WIDTHxHEIGHT" ("x" or "X"), both decimal digits only, within the limits above; false
// otherwise, and width and height are left as they were.
bool ParseImageSize(std::string_view text, int32_t& width, int32_t& height);

// The switches the program knows. Flag: "--name" alone means "1" and the next argument is never
// its value. Value: the value may follow as the next argument ("--export out.csv"). help is the
// line of --help; empty for switches that are not for users (the relaunch's own). help and a
// value switch's argument are English, marked for the catalogue: Translate them where shown.
struct TSwitchInfo {
    const char* name;
    bool takesValue;
    const char* argument; // in the help: "FILE", "N", ...; for a flag the value that sets it
    const char* help;
};
std::span<const TSwitchInfo> KnownSwitches();
bool SwitchTakesValue(std::string_view name);

// The known switch closest to a mistyped name (a few letters away), empty when none is close.
std::string ClosestSwitch(std::string_view name);

// What is wrong with the command line, as one line for the user in the current language: an
// unknown switch (with the closest known name), a switch given twice with different values, a
// switch without its value, a value that is refused, two outputs naming one file, or more than
// one source in a headless run. Empty when nothing is wrong.
std::string CommandLineProblem(const TCommandLine& commandLine);

// The MFT dump's file name: ".mft" added when the name after the last "/" has no ".".
std::string MftDumpFileName(std::string_view name);

// Reads every switch of the table into options (debug, admin, runningas are read where used).
void ReadExportSwitches(const TCommandLine& commandLine, TProgramOptions& options);

TProgramOptions& ProgramOptions();

} // namespace duskmap
