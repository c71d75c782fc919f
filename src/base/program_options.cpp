// SPDX-License-Identifier: MIT
#include "base/program_options.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

#include "base/translation.h"

namespace duskmap {

namespace {

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// Strips one leading "+" and reads base 10 with from_chars. The whole text must be consumed: "+7"
// gives 7 and "-3" gives -3, while "12x", "++7", an empty text or an out-of-range value give
// defaultValue.
int32_t StrToIntDef(std::string_view text, int32_t defaultValue) {
    if (text.starts_with('+')) text.remove_prefix(1);
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return defaultValue;
    return value;
}

void ReadExportSwitches(const TCommandLine& commandLine, TProgramOptions& options) {
    // A switch without "=" reads as "1", so "--walk" is true, "--walk=0" false, and a non-number
    // such as "--walk=yes" falls back to 0, false.
    const auto flag = [&](std::string_view name) {
        return StrToIntDef(commandLine.GetParamValue(name, "0"), 0) != 0;
    };
    options.ExportFileName = commandLine.GetParamValue("export", "");
    options.Walk = flag("walk");
    options.FileTypesExportFileName = commandLine.GetParamValue("exportfiletypes", "");
    options.ExportFilter = commandLine.GetParamValue("filter", "");
    options.ExportFilterExclude = commandLine.GetParamValue("filterexclude", "");
    // Only an exact "0" turns these rows off: absent gives "" and a bare "--exportfolders" gives
    // "1", both true.
    options.ExportFolders = commandLine.GetParamValue("exportfolders", "") != "0";
    options.ExportFiles = commandLine.GetParamValue("exportfiles", "") != "0";
    options.ExportSortBy = StrToIntDef(commandLine.GetParamValue("sortby", "0"), 0);
    // Unlike sortby, the file-types order defaults to 1 when absent or unreadable.
    options.FileTypesSortBy = StrToIntDef(commandLine.GetParamValue("sortbyfiletypes", "1"), 1);
    options.ExportMFTRecNo = flag("exportmftrecno");
    options.ExportAllDates = flag("exportalldates");
    options.ExportAllSizes = flag("exportallsizes");
    options.ExportSplitFilename = flag("exportsplitfilename");
    options.ExportDriveCapacity = flag("exportdrivecapacity");
    options.DumpMFTFileName = commandLine.GetParamValue("dumpmftfile", "");
    options.ExportTreemapFileName = commandLine.GetParamValue("exporttreemap", "");
    options.CompareFileName = commandLine.GetParamValue("compare", "");
    options.ExportChangesFileName = commandLine.GetParamValue("exportchanges", "");
    options.DuplicatesFileName = commandLine.GetParamValue("duplicates", "");
    options.ExportNcduFileName = commandLine.GetParamValue("exportncdu", "");
    // A refused count is reported by CommandLineProblem before any run.
    if (const auto min = ParseByteCount(commandLine.GetParamValue("duplicatesmin", "")))
        options.DuplicatesMinSize = *min;
    // A refused size is reported by CommandLineProblem before any run; the default stays here.
    ParseImageSize(commandLine.GetParamValue("treemapsize", "1920x1080"), options.TreemapWidth,
                   options.TreemapHeight);
    options.TreemapGray = flag("treemapgray");
    options.TreemapFreeSpace = flag("treemapfreespace");
    options.TreemapAllocated = flag("treemapallocated");
}

// Blanks at both ends are trimmed first. The digit loop refuses overflow: value > (max - digit) /
// 10 is exactly the case where value * 10 + digit would exceed UINT64_MAX.
std::optional<uint64_t> ParseByteCount(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    size_t digits = 0;
    uint64_t value = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        const uint64_t digit = static_cast<uint64_t>(text[digits] - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (digits == 0) return std::nullopt;
    std::string unit;
    // Blanks inside the unit are dropped and letters lowered, so "64 K", "64k" and "64 KiB" all
    // read alike.
    for (char c : text.substr(digits)) {
        if (c != ' ') unit += asciiLower(c);
    }
    int shift = 0;
    // Accepted units are "b" alone, or k, m, g or t followed by nothing, "b" or "ib". The shift is
    // 10 per step, so k is 10 and t is 40. Example: "64K" gives 64 << 10 = 65536, while "1bb" or
    // "1x" is refused.
    if (!unit.empty()) {
        static constexpr std::string_view kUnits = "kmgt";
        const size_t at = kUnits.find(unit[0]);
        const std::string_view rest = std::string_view(unit).substr(1);
        if (unit == "b") {
            shift = 0;
        } else if (at == std::string_view::npos || !(rest.empty() || rest == "b" || rest == "ib")) {
            return std::nullopt;
        } else {
            shift = 10 * static_cast<int>(at + 1);
        }
    }
    // Checked before shifting so no bits are lost: "16777216T" fits (2^24 << 40 = 2^64 would not),
    // and any larger value is refused.
    if (shift > 0 && value > (UINT64_MAX >> shift)) return std::nullopt;
    value <<= shift;
    // Zero is refused, so "0" and "0K" are not sizes; the smallest accepted count is 1.
    if (value == 0) return std::nullopt;
    return value;
}

// Splits at the first "x" or "X". Each side must be 1 to 9 digits, so it fits in int64 without
// overflow; anything else gives 0 and fails the check below. width and height are written only on
// success, so the caller's values stay otherwise. Example: "1920x1080" gives 1920 and 1080, while
// "1920x" and "2x3x4" fail.
bool ParseImageSize(std::string_view text, int32_t& width, int32_t& height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) return false;
    const auto side = [](std::string_view digits) -> int64_t {
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return 0;
        }
        int64_t value = 0;
        for (const char c : digits)
            value = value * 10 + (c - '0');
        return value;
    };
    const int64_t w = side(text.substr(0, x));
    const int64_t h = side(text.substr(x + 1));
    if (w < 1 || h < 1 || w > kMaxTreemapSide || h > kMaxTreemapSide) return false;
    // The product is formed in uint64_t: each side is already checked against kMaxTreemapSide, so
    // w * h * 3 is computed without overflow before the comparison.
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3 > kMaxTreemapImageBytes)
        return false;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

namespace {

// Each entry gives the name, whether it takes a value, the argument text and the help text; N_
// texts are translated where they are shown. findSwitch, SwitchTakesValue, ClosestSwitch and
// KnownSwitches all read this table. Entries with an empty help text are never offered by
// ClosestSwitch.
constexpr TSwitchInfo kSwitches[] = {
    {"export", true, N_("FILE"), N_("write the file-data CSV after the scan (runs headless)")},
    {"exportfiletypes", true, N_("FILE"),
     N_("write the file-types CSV after the scan (runs headless)")},
    {"exporttreemap", true, N_("FILE.png"), N_("write the treemap as a PNG image (runs headless)")},
    {"exportncdu", true, N_("FILE"),
     N_("write the scan as an ncdu export (JSON), which ncdu -f and gdu -f open (runs headless)")},
    {"compare", true, N_("OLD.csv"),
     N_("compare the scan with an earlier file-data CSV (or MFT dump) of the same source: "
        "--export adds the columns BASELINESIZE and CHANGE and rows for removed items")},
    {"exportchanges", true, N_("FILE"),
     N_("with --compare: write only the rows that changed (grown, shrunk, new, removed), largest "
        "change first (runs headless)")},
    {"duplicates", true, N_("FILE.csv"),
     N_("write the groups of duplicate files (group, size, hash, path; the largest waste first) "
        "of a folder or mounted volume (runs headless)")},
    {"duplicatesmin", true, N_("BYTES"),
     N_("with --duplicates: the smallest file size that takes part, 1M when not given (a number, "
        "optionally with K, M, G or T); empty files never do")},
    {"dumpmftfile", true, N_("FILE"),
     N_("dump the NTFS volume's MFT to FILE (.mft added); the other outputs asked for are then "
        "written from a scan of the volume")},
    {"filter", true, N_("P1|P2"), N_("export and count only paths that match a pattern")},
    {"filterexclude", true, N_("P1|P2"), N_("leave out paths that match a pattern")},
    {"exportfolders", false, "0", N_("no folder rows in the file-data CSV")},
    {"exportfiles", false, "0", N_("no file rows in the file-data CSV")},
    {"sortby", true, N_("N"), N_("row order: 1 size, 2 allocated size, else name")},
    {"sortbyfiletypes", true, N_("N"),
     N_("file-types order: 1 size, 2 allocated size, else extension")},
    {"exportmftrecno", false, "1", N_("add record-number columns")},
    {"exportalldates", false, "1", N_("add last-access and created date columns")},
    {"exportallsizes", false, "1", N_("add folder-size columns")},
    {"exportsplitfilename", false, "1", N_("add root, folder, name and extension columns")},
    {"exportdrivecapacity", false, "1", N_("add the drive-capacity column (on the root row)")},
    {"treemapsize", true, N_("WxH"), N_("size of the treemap image, 1920x1080 when not given")},
    {"treemapgray", false, "1", N_("the image in shades of grey")},
    {"treemapfreespace", false, "1", N_("show the volume's free space in the image")},
    {"treemapallocated", false, "1", N_("areas by allocated size instead of size")},
    {"debug", false, "1", N_("write a debug log into the settings folder's DebugLogs")},
    {"walk", false, "1",
     N_("walk a mounted file system folder by folder instead of reading its tables")},
    {"help", false, "", N_("show this text (also -h)")},
    {"version", false, "", N_("show the version")},
    {"admin", false, "1",
     N_("accepted, but nothing is relaunched on Linux: run as root (or with read access to the "
        "device) to read an NTFS volume through its MFT")},
    // The relaunch's own.
    {"runningas", false, "", ""},
    {"substlist", true, "", ""},
    {"networklist", true, "", ""},
};

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Edit distance kept in one rolling row, ASCII case ignored: row[j] is the previous row's value
// until overwritten, and diagonal carries the previous row's j-1. Example: "exprot" against
// "export" differs in two places, giving distance 2.
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Linear scan with ASCII case ignored; the first entry of the table with that name is returned,
// nullptr when none.
const TSwitchInfo* findSwitch(std::string_view name) {
    for (const TSwitchInfo& info : kSwitches) {
        if (EqualsIgnoreAsciiCase(info.name, name)) return &info;
    }
    return nullptr;
}

// A switch's value as GetParamValue reads it.
std::string_view switchValue(std::string_view arg) {
    // Example: "--walk" and "--walk=1" both read "1", so repeatedSwitch takes them as the same
    // value.
    const size_t eq = arg.find('=');
    return eq == std::string_view::npos ? std::string_view("1") : arg.substr(eq + 1);
}

// A switch given again with another value ("--export=a.csv --export=b.csv"): one of them would
// be dropped without a word.
std::string repeatedSwitch(const TCommandLine& commandLine) {
    const std::vector<std::string>& switches = commandLine.Switches();
    // Compares every earlier switch with each later one. Repeats with equal values pass; the first
    // conflicting pair in argument order is reported with both spellings as written.
    for (size_t i = 1; i < switches.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            const std::string_view name = TCommandLine::SwitchName(switches[j]);
            if (EqualsIgnoreAsciiCase(name, TCommandLine::SwitchName(switches[i])) &&
                switchValue(switches[j]) != switchValue(switches[i]))
                return Formatted(Translate("--%s is given twice, as %s and as %s: give each switch "
                                           "once"),
                                 std::string(name).c_str(), switches[j].c_str(),
                                 switches[i].c_str());
        }
    }
    return {};
}

// Two names of one output file: an existing regular file by its identity (a link, another
// spelling), a new one by its normalised path. A device or pipe (/dev/stdout) may take several.
bool sameOutputFile(const std::string& a, const std::string& b) {
    // When either name exists, they match only if both exist, the first is a regular file and both
    // have the same device and inode. So a link to the file matches, while /dev/stdout never
    // matches, not even itself. Two new names are compared as normalised absolute paths, so
    // "out/../a.csv" equals "a.csv".
    struct stat sa {
    }, sb{};
    const bool hasA = ::stat(a.c_str(), &sa) == 0, hasB = ::stat(b.c_str(), &sb) == 0;
    if (hasA || hasB)
        return hasA && hasB && S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev &&
               sa.st_ino == sb.st_ino;
    std::error_code ec;
    return std::filesystem::absolute(a, ec).lexically_normal() ==
           std::filesystem::absolute(b, ec).lexically_normal();
}

// Two outputs that name one file: the one written later would replace the other.
std::string sharedOutputFile(const TCommandLine& commandLine) {
    struct TOutput {
        const char* name;
        std::string file;
    };
    std::vector<TOutput> outputs;
    // Empty values are skipped. dumpmftfile goes through MftDumpFileName, so "--dumpmftfile=disk"
    // is compared as "disk.mft", the name it will really write.
    for (const char* name : {"export", "exportfiletypes", "exporttreemap", "exportchanges",
                             "duplicates", "dumpmftfile", "exportncdu"}) {
        std::string file = commandLine.GetParamValue(name, "");
        if (file.empty()) continue;
        if (std::string_view(name) == "dumpmftfile") file = MftDumpFileName(file);
        outputs.push_back({name, std::move(file)});
    }
    // The first pair found in table order is reported, naming both switches and the later one's
    // file.
    for (size_t i = 1; i < outputs.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (sameOutputFile(outputs[j].file, outputs[i].file))
                return Formatted(Translate("--%s and --%s name the same file %s: give each output "
                                           "a file of its own"),
                                 outputs[j].name, outputs[i].name, outputs[i].file.c_str());
        }
    }
    return {};
}

} // namespace

// ".mft" is added only when the last path part has no dot: "dump" gives "dump.mft", "dir.d/dump"
// gives "dir.d/dump.mft", and "dump.bin" or ".hidden" stay unchanged.
std::string MftDumpFileName(std::string_view name) {
    std::string file(name);
    const size_t slash = file.rfind('/');
    const std::string_view last =
        std::string_view(file).substr(slash == std::string::npos ? 0 : slash + 1);
    if (last.find('.') == std::string_view::npos) file += ".mft";
    return file;
}

std::span<const TSwitchInfo> KnownSwitches() {
    return kSwitches;
}

// Unknown names take no value, so the argument after such a switch stays a plain argument.
bool SwitchTakesValue(std::string_view name) {
    const TSwitchInfo* info = findSwitch(name);
    return info && info->takesValue;
}

std::string ClosestSwitch(std::string_view name) {
    // Names longer than 64 characters get no guess, which bounds the cost of editDistance.
    if (name.size() > 64) return {};
    const TSwitchInfo* best = nullptr;
    size_t bestDistance = 0;
    for (const TSwitchInfo& info : kSwitches) {
        if (!*info.help) continue;
        const size_t d = editDistance(name, info.name);
        // Strict "<" keeps the earliest entry on a tie. Example: "exprot" has length 6, so 2 is
        // allowed, and "export" at distance 2 is suggested.
        if (!best || d < bestDistance) {
            best = &info;
            bestDistance = d;
        }
    }
    // A typo is a few letters; a word that shares nothing gets no guess.
    const size_t allowed = std::max<size_t>(2, name.size() / 3);
    return best && bestDistance <= allowed ? best->name : std::string();
}

// Runs the checks in a fixed order and returns the first problem as a translated message, or an
// empty string when there is none. The order is: unknown switches, repeats, empty file values,
// missing values, treemap size, compare pairing, duplicatesmin, shared output files, and finally
// extra sources.
std::string CommandLineProblem(const TCommandLine& commandLine) {
    for (const std::string& arg : commandLine.Switches()) {
        const std::string name(TCommandLine::SwitchName(arg));
        if (findSwitch(name)) continue;
        // The two commands are written with one dash and a blank, not as switches.
        if (EqualsIgnoreAsciiCase(name, "setlanguage") || EqualsIgnoreAsciiCase(name, "uninstall"))
            return Formatted(Translate("unknown switch --%s (the command is written -%s%s)"),
                             name.c_str(),
                             EqualsIgnoreAsciiCase(name, "uninstall") ? "uninstall" : "setlanguage",
                             EqualsIgnoreAsciiCase(name, "uninstall") ? "" : " CODE");
        if (const std::string closest = ClosestSwitch(name); !closest.empty())
            return Formatted(Translate("unknown switch --%s (did you mean --%s?)"), name.c_str(),
                             closest.c_str());
        return Formatted(Translate("unknown switch --%s"), name.c_str());
    }
    if (std::string repeated = repeatedSwitch(commandLine); !repeated.empty()) return repeated;
    // "--export= FOLDER" (a blank after "=") would otherwise be a run without the export.
    for (const std::string& arg : commandLine.Switches()) {
        const std::string name(TCommandLine::SwitchName(arg));
        static constexpr std::string_view kFiles[] = {
            "export",        "exportfiletypes", "exporttreemap", "dumpmftfile",
            "exportchanges", "duplicates",      "compare",       "exportncdu"};
        // A trailing "=" means an empty value. Example: "--export= out" leaves "out" as a plain
        // argument and nothing to export to.
        if (arg.ends_with('=') &&
            std::find(std::begin(kFiles), std::end(kFiles), name) != std::end(kFiles))
            return Formatted(
                Translate("--%s= names no file: write --%s=FILE without a blank after \"=\""),
                name.c_str(), name.c_str());
    }
    // Only the first missing value is reported. Example: a final "--export" gives "--export needs
    // a value: --export=FILE or --export FILE". A switch with no argument text falls back to
    // "VALUE".
    if (!commandLine.MissingValues().empty()) {
        const std::string& arg = commandLine.MissingValues().front();
        const TSwitchInfo* info = findSwitch(TCommandLine::SwitchName(arg));
        const std::string value = Translate(info && *info->argument ? info->argument : N_("VALUE"));
        return Formatted(Translate("%s needs a value: %s=%s or %s %s"), arg.c_str(), arg.c_str(),
                         value.c_str(), arg.c_str(), value.c_str());
    }
    int32_t width = 0, height = 0;
    // The same default as ReadExportSwitches, so an absent switch passes and only a given, refused
    // size is reported.
    const std::string size = commandLine.GetParamValue("treemapsize", "1920x1080");
    if (!ParseImageSize(size, width, height))
        return Formatted(Translate("--treemapsize=%s is not a size: give %s"), size.c_str(),
                         Translate(kTreemapSizeRule).c_str());
    // A headless run takes one source: a second plain argument is most often a switch's value
    // written with a blank, and guessing would scan or write what the user did not name.
    bool headless = false;
    // A run counts as headless when any output file is named; --compare alone does not count.
    for (const char* name : {"export", "exportfiletypes", "exporttreemap", "dumpmftfile",
                             "exportchanges", "duplicates", "exportncdu"})
        headless = headless || !commandLine.GetParamValue(name, "").empty();
    const bool compare = !commandLine.GetParamValue("compare", "").empty();
    if (!commandLine.GetParamValue("exportchanges", "").empty() && !compare)
        return Translate(
            "--exportchanges needs --compare=OLD.csv, the earlier scan to compare with");
    if (compare && commandLine.GetParamValue("export", "").empty() &&
        commandLine.GetParamValue("exportchanges", "").empty())
        return Translate(
            "--compare needs --export=FILE or --exportchanges=FILE to write the comparison to");
    const std::string minimum = commandLine.GetParamValue("duplicatesmin", "");
    // "0" is refused here as well, because ParseByteCount never returns zero.
    if (!minimum.empty() && !ParseByteCount(minimum))
        return Formatted(Translate("--duplicatesmin=%s is not a size: give a number of bytes of "
                                   "at least 1, optionally with K, M, G or T (for example 4096 "
                                   "or 64K)"),
                         minimum.c_str());
    if (!minimum.empty() && commandLine.GetParamValue("duplicates", "").empty())
        return Translate(
            "--duplicatesmin needs --duplicates=FILE.csv, the file to write the groups to");
    if (std::string shared = sharedOutputFile(commandLine); !shared.empty()) return shared;
    // "-setlanguage CODE" are two plain arguments before the source.
    const bool setLanguage = EqualsIgnoreAsciiCase(commandLine.GetPlainParam(1), "-setlanguage");
    // Example: with "-setlanguage de /mnt/a /mnt/b" and --export, PlainCount is 4, which is more
    // than 3, so "/mnt/a" and "/mnt/b" are reported.
    const unsigned skipped = setLanguage ? 2u : 0u;
    if (headless && commandLine.PlainCount() > skipped + 1) {
        const std::string first = commandLine.GetPlainParam(static_cast<int>(skipped) + 1);
        const std::string extra = commandLine.GetPlainParam(static_cast<int>(skipped) + 2);
        return Formatted(Translate("more than one source: \"%s\" and \"%s\" (a switch's value is "
                                   "written --name=VALUE)"),
                         first.c_str(), extra.c_str());
    }
    return {};
}

TProgramOptions& ProgramOptions() {
    // The one shared instance, built on first call; ReadExportSwitches fills it and DebugLog reads
    // its DebugLogEnabled.
    static TProgramOptions options;
    return options;
}

} // namespace duskmap
