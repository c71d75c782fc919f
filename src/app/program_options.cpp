/*
 * Turns the process command line into TProgramOptions: switch texts become integers through
 * StrToIntDef, on-off switches become bools, and the treemap size goes through ParseImageSize. A
 * text that does not parse falls back to a default and is never reported here. ProgramOptions
 * holds the single instance for the whole process, created on its first call.
 */
#include "app/program_options.h"

#include <charconv>

namespace duskmap {

int32_t StrToIntDef(std::string_view text, int32_t defaultValue) {
    // A leading '+' is removed before std::from_chars runs, so "+7" gives 7.
    if (text.starts_with('+')) text.remove_prefix(1);
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters, an empty text and an out-of-range value each give the default: "12a"
    // and "99999999999" both return defaultValue.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return defaultValue;
    return value;
}

void ReadExportSwitches(const TCommandLine& commandLine, TProgramOptions& options) {
    const auto flag = [&](std::string_view name) {
        // A bare --name reads as "1", so it counts as true; --name=0 and --name=abc both count as
        // false.
        return StrToIntDef(commandLine.GetParamValue(name, "0"), 0) != 0;
    };
    options.ExportFileName = commandLine.GetParamValue("export", "");
    options.FileTypesExportFileName = commandLine.GetParamValue("exportfiletypes", "");
    options.ExportFilter = commandLine.GetParamValue("filter", "");
    options.ExportFilterExclude = commandLine.GetParamValue("filterexclude", "");
    // Folders stay exported unless the value is exactly "0", so --exportfolders=no keeps them on.
    options.ExportFolders = commandLine.GetParamValue("exportfolders", "") != "0";
    options.ExportFiles = commandLine.GetParamValue("exportfiles", "") != "0";
    options.ExportSortBy = StrToIntDef(commandLine.GetParamValue("sortby", "0"), 0);
    options.FileTypesSortBy = StrToIntDef(commandLine.GetParamValue("sortbyfiletypes", "1"), 1);
    options.ExportMFTRecNo = flag("exportmftrecno");
    options.ExportAllDates = flag("exportalldates");
    options.ExportAllSizes = flag("exportallsizes");
    options.ExportSplitFilename = flag("exportsplitfilename");
    options.ExportDriveCapacity = flag("exportdrivecapacity");
    options.DumpMFTFileName = commandLine.GetParamValue("dumpmftfile", "");
    options.ExportTreemapFileName = commandLine.GetParamValue("exporttreemap", "");
    // ParseImageSize writes nothing when it fails, so a refused size resets both sides to
    // 1920x1080 whatever options held before.
    if (!ParseImageSize(commandLine.GetParamValue("treemapsize", "1920x1080"), options.TreemapWidth,
                        options.TreemapHeight)) {
        options.TreemapWidth = 1920;
        options.TreemapHeight = 1080;
    }
    options.TreemapGray = flag("treemapgray");
    options.TreemapFreeSpace = flag("treemapfreespace");
    options.TreemapAllocated = flag("treemapallocated");
}

bool ParseImageSize(std::string_view text, int32_t& width, int32_t& height) {
    // The text is split at the first x or X: "800x600x2" leaves "600x2" for the height, which
    // parses to 0 and is refused.
    const size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) return false;
    const int32_t w = StrToIntDef(text.substr(0, x), 0);
    const int32_t h = StrToIntDef(text.substr(x + 1), 0);
    // Beyond 32768 a side the image would not fit in memory anyway.
    if (w < 1 || h < 1 || w > 32768 || h > 32768) return false;
    width = w;
    height = h;
    return true;
}

TProgramOptions& ProgramOptions() {
    static TProgramOptions options;
    return options;
}

} // namespace duskmap
