#include "app/start_sequence.h"

#include <iostream>

#include "app/clparameters.h"
#include "app/debug_log.h"
#include "app/language.h"
#include "app/program_options.h"
#include "settings/ini_file.h"
#include "settings/translation.h"

namespace duskmap {

namespace {

constexpr const char* kMainSection = "frmDuskmapMain";

bool firstArgumentIs(const char* command) {
    return EqualsIgnoreAsciiCase(GetPlainParam(1), command);
}

// Steps of the start sequence that read and write the settings file. Any failure leaves what
// was reached so far.
void readStoredStartOptions(const TStartTargets& targets, bool& runAsAdminAtStart) {
    TProgramOptions& options = ProgramOptions();
    try {
        TIniFile ini(targets.settingsFile);
        // On Linux the option defaults to off: a desktop program that asks for the root
        // password at every start is not expected.
        runAsAdminAtStart =
            ini.ReadString(kMainSection, "actRunAsAdmin_Checked", "FALSE") == "TRUE";
        if (firstArgumentIs("-setlanguage") && !GetPlainParam(2).empty()) {
            ini.WriteString(kMainSection, "language", GetPlainParam(2));
        }
        options.CurrentLanguage =
            ini.ReadString(kMainSection, "language", options.DefaultLanguageCode);
        UseLanguage(options.CurrentLanguage, targets.localeFolder);
    } catch (const std::exception& e) {
        DebugLogNoThrow(std::string("Settings file not usable: ") + e.what());
    }
}

} // namespace

std::string HelpText() {
    return "Usage: duskmap [SWITCHES] [SOURCE]\n"
           "SOURCE is a folder, a mount point, a block device or NTFS volume image, an MFT dump "
           "file (.mft) or a CSV file written earlier.\n"
           "  --export=FILE            write the file-data CSV after the scan (runs headless)\n"
           "  --exportfiletypes=FILE   write the file-types CSV after the scan (runs headless)\n"
           "  --dumpmftfile=FILE       dump the volume's MFT to FILE instead of scanning\n"
           "  --filter=P1|P2           export and count only paths matching a pattern\n"
           "  --filterexclude=P1|P2    leave out paths matching a pattern\n"
           "  --exportfolders=0        no folder rows in the file-data CSV\n"
           "  --exportfiles=0          no file rows in the file-data CSV\n"
           "  --sortby=N               1 size, 2 allocated size, else name\n"
           "  --sortbyfiletypes=N      1 size, 2 allocated size, else extension\n"
           "  --exportmftrecno=1       add record-number columns\n"
           "  --exportalldates=1       add last-access and created date columns\n"
           "  --exportallsizes=1       add folder-size columns\n"
           "  --exportsplitfilename=1  add root, folder, name and extension columns\n"
           "  --exportdrivecapacity=1  add the drive-capacity column\n"
           "  --exporttreemap=FILE.png write the treemap as a PNG image (runs headless)\n"
           "  --treemapsize=WxH        size of that image, 1920x1080 when not given\n"
           "  --treemapgray=1          the image in shades of grey\n"
           "  --treemapfreespace=1     show the volume's free space in the image\n"
           "  --treemapallocated=1     areas by allocated size instead of size\n"
           "  --debug=1                write a debug log into the settings folder's DebugLogs\n"
           "  --admin=1                ask for elevated rights\n"
           "  --runningas=1            mark the process as the elevated relaunch\n"
           "  --help                   show this text\n"
           "  --version                show the version\n"
           "  -setlanguage CODE        store the interface language and end\n"
           "  -uninstall               remove the desktop integration and end\n"
           "  --                       end of switches; the next argument is the source\n"
           "Folders that cannot be read completely (no permission) are counted on stderr; what\n"
           "could be listed is kept, and the exit code stays 0 unless the source itself fails.\n"
           "DUSKMAP_WALK_THREADS=N in the environment sets the folder walk's threads (8).\n";
}

int RunStartSequence(std::vector<std::string> args, TElevation& elevation,
                     const TStartTargets& targets) {
    SetProcessCommandLine(TCommandLine(std::move(args)));
    TProgramOptions& options = ProgramOptions();
    options = TProgramOptions{};

    options.DebugLogEnabled = GetParamValue("debug", "") == "1";
    DebugLog(std::string("Duskmap64 ") + kProgramVersion + " Start");
    DebugLog(Translate("Command line") + ": " + GetSwitchParams());
    options.DefaultLanguageCode = DefaultLanguageCode(targets.localeFolder, UserLocaleLanguage());
    DebugLog("DefaultLanguageCode=" + options.DefaultLanguageCode);

    bool runAsAdminAtStart = false;
    options.CurrentLanguage = options.DefaultLanguageCode;
    ReadExportSwitches(ProcessCommandLine(), options);

    if (GetParamValue("help", "") == "1") {
        std::cout << HelpText();
        return 0;
    }
    if (GetParamValue("version", "") == "1") {
        std::cout << "Duskmap " << kProgramVersion << "\n";
        return 0;
    }
    if (firstArgumentIs("-uninstall")) {
        if (targets.uninstall) targets.uninstall();
        return 0;
    }
    readStoredStartOptions(targets, runAsAdminAtStart);
    if (firstArgumentIs("-setlanguage") && !GetPlainParam(2).empty()) return 0;

    if (!options.ExportFileName.empty() || !options.FileTypesExportFileName.empty() ||
        !options.DumpMFTFileName.empty() || !options.ExportTreemapFileName.empty()) {
        options.CommandLineMode = true;
        runAsAdminAtStart = !options.DumpMFTFileName.empty();
    }

    const bool elevated = elevation.IsElevated(GetParamValue("runningas", "") == "1");
    if (ShouldRelaunchElevated(GetParamValue("admin", "") == "1", runAsAdminAtStart, elevated)) {
        if (elevation.RelaunchElevated(GetPlainParam(1), ProcessCommandLine().Switches())) return 0;
        DebugLog("Elevated relaunch not available, going on unelevated");
    }

    DebugLog("Creating Mutex");
    int exitCode = 0;
    if (options.CommandLineMode) {
        exitCode = targets.runHeadless ? targets.runHeadless() : 1;
    } else {
        exitCode = targets.runWindow ? targets.runWindow() : 1;
    }
    DebugLog(Translate("Terminating"));
    return exitCode;
}

} // namespace duskmap
