#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/clparameters.h"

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
    // Treemap image of a headless run.
    std::string ExportTreemapFileName;
    int32_t TreemapWidth = 1920;
    int32_t TreemapHeight = 1080;
    bool TreemapGray = false;
    bool TreemapFreeSpace = false;
    bool TreemapAllocated = false;
    bool CommandLineMode = false;
    std::string DefaultLanguageCode = "en";
    std::string CurrentLanguage = "en";
};

// Decimal integer with an optional sign filling the whole text and fitting 32 bits; anything
// else gives defaultValue.
int32_t StrToIntDef(std::string_view text, int32_t defaultValue);

// "WIDTHxHEIGHT" with both at least 1; false otherwise.
bool ParseImageSize(std::string_view text, int32_t& width, int32_t& height);

// Reads every switch of the table into options (debug, admin, runningas are read where used).
void ReadExportSwitches(const TCommandLine& commandLine, TProgramOptions& options);

TProgramOptions& ProgramOptions();

} // namespace duskmap
