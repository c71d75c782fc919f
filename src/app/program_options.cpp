#include "app/program_options.h"

#include <charconv>

namespace duskmap {

int32_t StrToIntDef(std::string_view text, int32_t defaultValue) {
    if (text.starts_with('+')) text.remove_prefix(1);
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return defaultValue;
    return value;
}

void ReadExportSwitches(const TCommandLine& commandLine, TProgramOptions& options) {
    const auto flag = [&](std::string_view name) {
        return StrToIntDef(commandLine.GetParamValue(name, "0"), 0) != 0;
    };
    options.ExportFileName = commandLine.GetParamValue("export", "");
    options.FileTypesExportFileName = commandLine.GetParamValue("exportfiletypes", "");
    options.ExportFilter = commandLine.GetParamValue("filter", "");
    options.ExportFilterExclude = commandLine.GetParamValue("filterexclude", "");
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
}

TProgramOptions& ProgramOptions() {
    static TProgramOptions options;
    return options;
}

} // namespace duskmap
