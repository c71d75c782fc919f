// SPDX-License-Identifier: MIT
#include <algorithm>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "app/start_sequence.h"
#include "base/program_options.h"
#include "run_process.h"
#include "settings/ini_file.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

// Elevation for these tests: it reports elevation as constructed, and RelaunchElevated only
// records the source and the number of calls, then returns the configured result without starting
// anything.
class FakeElevation : public TElevation {
  public:
    explicit FakeElevation(bool elevated, bool relaunchWorks = true)
        : elevated_(elevated), relaunchWorks_(relaunchWorks) {}
    // A set runningAs flag counts as elevated, as it does for TRootElevation below, so a
    // relaunched process never asks for another relaunch.
    bool IsElevated(bool runningAs) const override { return elevated_ || runningAs; }
    bool RelaunchElevated(const std::string& source, const std::vector<std::string>&) override {
        relaunchedSource = source;
        ++relaunches;
        return relaunchWorks_;
    }
    int relaunches = 0;
    std::string relaunchedSource;

  private:
    bool elevated_, relaunchWorks_;
};

// Counts how often each start target ran, next to the exit code of the start sequence.
struct StartRun {
    int exitCode = 0;
    int headless = 0;
    int window = 0;
    int uninstall = 0;
};

// Each target lambda bumps its counter and, through the comma operator, returns 0 as its exit
// code; they capture run by reference, which holds because RunStartSequence has returned before
// run is copied out.
StartRun start(std::vector<std::string> args, TElevation& elevation,
               const std::string& settingsFile) {
    StartRun run;
    TStartTargets targets;
    targets.settingsFile = settingsFile;
    targets.runHeadless = [&run] { return ++run.headless, 0; };
    targets.runWindow = [&run] { return ++run.window, 0; };
    targets.uninstall = [&run] { return ++run.uninstall, 0; };
    run.exitCode = RunStartSequence(std::move(args), elevation, targets);
    return run;
}

TEST(StartSequence, ElevationDecisionTable) {
    test::TempDir dir;
    const std::string storedOn = (dir / "on.ini").string();
    const std::string storedOff = (dir / "off.ini").string();
    const std::string missing = (dir / "missing.ini").string();
    test::WriteFile(storedOn, "[frmDuskmapMain]\r\nactRunAsAdmin_Checked=TRUE\r\n");
    test::WriteFile(storedOff, "[frmDuskmapMain]\r\nactRunAsAdmin_Checked=FALSE\r\n");
    struct Case {
        std::vector<std::string> args;
        std::string settings;
        bool elevated;
        bool relaunch;
    };
    // The stored actRunAsAdmin option relaunches only a window start, --admin=1 relaunches any
    // start, --dumpmftfile relaunches even without it, and a missing settings file counts as off;
    // already elevated or --runningas=1 never relaunches.
    const Case cases[] = {
        {{"/data"}, storedOn, false, true},
        {{"/data"}, storedOff, false, false},
        {{"/data"}, missing, false, false}, // the option is off unless stored on
        {{"--admin=1", "/data"}, storedOff, false, true},
        {{"--export=x.csv", "/data"}, storedOn, false, false},
        {{"--export=x.csv", "--admin=1", "/data"}, storedOff, false, true},
        {{"--dumpmftfile=x", "/dev/sda1"}, storedOff, false, true},
        {{"--admin=1", "/data"}, storedOn, true, false},
        {{"--admin=1", "--runningas=1", "/data"}, storedOn, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.settings);
        FakeElevation elevation(c.elevated);
        const StartRun run = start(c.args, elevation, c.settings);
        EXPECT_EQ(elevation.relaunches, c.relaunch ? 1 : 0);
        // With a relaunch, no target runs in this process; without one, exactly one of the
        // headless and window targets does.
        EXPECT_EQ(run.headless + run.window, c.relaunch ? 0 : 1);
        if (c.relaunch) {
            // The source handed to the relaunch is the last argument, for example "/dev/sda1" for
            // the dump.
            EXPECT_EQ(elevation.relaunchedSource, c.args.back());
        }
    }
}

TEST(StartSequence, HeadlessDecisionAndFallBackWhenNoRelaunch) {
    test::TempDir dir;
    // A dump whose relaunch fails still runs headless rather than giving up; ProgramOptions() is
    // global, so CommandLineMode set here is read after the run.
    FakeElevation cannotRelaunch(false, false);
    StartRun run =
        start({"--dumpmftfile=out", "/dev/sdz1"}, cannotRelaunch, (dir / "s.ini").string());
    EXPECT_EQ(run.headless, 1);
    EXPECT_TRUE(ProgramOptions().CommandLineMode);

    FakeElevation elevated(true);
    // An --exportfiletypes switch alone is enough for the headless path, and a plain source opens
    // the window and clears CommandLineMode again.
    run = start({"--exportfiletypes=t.csv", "/data"}, elevated, (dir / "s.ini").string());
    EXPECT_EQ(run.headless, 1);
    run = start({"/data"}, elevated, (dir / "s.ini").string());
    EXPECT_EQ(run.window, 1);
    EXPECT_FALSE(ProgramOptions().CommandLineMode);
}

TEST(StartSequence, SetLanguageAndUninstall) {
    test::TempDir dir;
    // The settings file sits in a "cfg" folder that does not exist yet, yet the stored language is
    // read back from it.
    const std::string settings = (dir / "cfg" / "Duskmap3.ini").string();
    FakeElevation elevated(true);

    // A language switch with a code only stores and applies the code: neither the window nor the
    // headless run starts.
    StartRun run = start({"-setlanguage", "de"}, elevated, settings);
    EXPECT_EQ(run.window + run.headless, 0);
    EXPECT_EQ(TIniFile(settings).ReadString("frmDuskmapMain", "language", ""), "de");
    EXPECT_EQ(ProgramOptions().CurrentLanguage, "de");

    // A code without a catalogue is stored (it may be installed later) with a warning.
    testing::internal::CaptureStderr();
    start({"-setlanguage", "xx"}, elevated, settings);
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("no catalogue for the language xx"), std::string::npos) << warning;
    EXPECT_EQ(TIniFile(settings).ReadString("frmDuskmapMain", "language", ""), "xx");
    testing::internal::CaptureStderr();
    // The test expects no warning for "en", although "en" has no catalogue under this settings
    // folder.
    start({"-setlanguage", "en"}, elevated, settings);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    start({"-setlanguage", "de"}, elevated, settings);

    // The switch is matched without regard to case, and without a code it is ignored, so the start
    // goes on with the stored "de".
    run = start({"-SETLANGUAGE"}, elevated, settings); // no code: a normal start
    EXPECT_EQ(run.window, 1);
    EXPECT_EQ(ProgramOptions().CurrentLanguage, "de"); // the stored language

    // A code is a folder name of the catalogues, never a path: not stored, not used.
    for (const char* bad : {"../../etc", "de/../..", ".", "a b"}) {
        start({"-setlanguage", bad}, elevated, settings);
        EXPECT_EQ(TIniFile(settings).ReadString("frmDuskmapMain", "language", ""), "de") << bad;
    }
    // A bad code written straight into the file is not used at start either: the language falls
    // back to the default code.
    TIniFile(settings).WriteString("frmDuskmapMain", "language", "../x");
    start({}, elevated, settings);
    EXPECT_EQ(ProgramOptions().CurrentLanguage, ProgramOptions().DefaultLanguageCode);
    TIniFile(settings).WriteString("frmDuskmapMain", "language", "de");

    run = start({"-uninstall"}, elevated, settings);
    EXPECT_EQ(run.uninstall, 1);
    EXPECT_EQ(run.window, 0);
    // Placed after the source, -uninstall is not taken as the switch and the window opens as
    // usual.
    run = start({"/data", "-uninstall"}, elevated, settings); // only as the first argument
    EXPECT_EQ(run.uninstall, 0);
    EXPECT_EQ(run.window, 1);
}

// The real program: version, help and the debug log of its start.
class ProgramRun : public ::testing::Test {
  protected:
    // Runs the real binary with its settings in the temporary folder, the C locale (an empty
    // LC_ALL leaves LANG to decide) and no DISPLAY, so no window can open.
    test::ProcessResult run(const std::vector<std::string>& args) {
        return test::RunProcess(
            DUSKMAP_BINARY, args,
            {"XDG_CONFIG_HOME=" + config.str(), "LANG=C", "LC_ALL=", "DISPLAY="});
    }
    // The debug logs are written below the settings folder, which logFolder() checks.
    std::filesystem::path logFolder() const { return config / "Duskmap3" / "DebugLogs"; }
    test::TempDir config;
};

TEST_F(ProgramRun, VersionAndHelpWithoutDisplay) {
    auto result = run({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    // The version first, then the copyright and the licence, as GNU programs write them.
    EXPECT_EQ(result.out, "Duskmap 3.39\n"
                          "Copyright (c) 2026 The Duskmap developers\n"
                          "License MIT: <https://opensource.org/licenses/MIT>\n"
                          "This is free software: you are free to change and redistribute it.\n"
                          "There is NO WARRANTY, to the extent permitted by law.\n");

    result = run({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    // Every switch must be named somewhere in the help text.
    for (const char* name :
         {"--export=", "--exportfiletypes=", "--dumpmftfile=", "--filter=", "--filterexclude=",
          "--exportfolders=", "--exportfiles=", "--sortby=", "--sortbyfiletypes=",
          "--exportmftrecno=", "--exportalldates=", "--exportallsizes=", "--exportsplitfilename=",
          "--exportdrivecapacity=", "--debug=", "--admin=", "--version", "-setlanguage",
          "-uninstall"}) {
        EXPECT_NE(result.out.find(name), std::string::npos) << name;
    }
    // Without --debug no log folder is made, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(logFolder())); // logging off: nothing created
}

// Usage mistakes end the run with exit 2 and one line on stderr, before anything is read or
// written; -h is --help.
TEST_F(ProgramRun, UsageMistakesExitTwoAndWriteNothing) {
    const std::string out = (config / "out.csv").string();
    const std::string png = (config / "map.png").string();
    // The size cases cover a zero, a negative, a missing and a third dimension, and 40000x40000,
    // which is 1.6 billion pixels, draws the "1 GiB" message.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--exprot=" + out, config.str()}, "unknown switch --exprot (did you mean --export?)"},
        {{"--export"}, "--export needs a value"},
        {{"--export=" + out, "--exportfolders", "0", config.str()}, "more than one source"},
        {{"--exporttreemap=" + png, "--treemapsize=0x0", config.str()}, "is not a size"},
        {{"--exporttreemap=" + png, "--treemapsize=-5x3", config.str()}, "is not a size"},
        {{"--exporttreemap=" + png, "--treemapsize", "1920x", config.str()}, "is not a size"},
        {{"--exporttreemap=" + png, "--treemapsize=640x480x2", config.str()}, "is not a size"},
        {{"--exporttreemap=" + png, "--treemapsize=40000x40000", config.str()}, "1 GiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto result = run(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("duskmap: ")) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // A usage mistake writes exactly one line to stderr, and neither the CSV nor the PNG may
        // appear afterwards.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(png));
    }
    // A value after a blank is taken as the switch's value, never as the source.
    test::WriteFile(config / "src" / "a.txt", "abc");
    // "--export" followed by a blank takes out as its value, so the folder src is the one source.
    auto result = run({"--export", out, (config / "src").string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The row holds the quoted path followed by the size 3, the three bytes of "abc".
    EXPECT_NE(test::ReadFile(out).find("/src/a.txt\",3,"), std::string::npos);

    result = run({"-h"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, run({"--help"}).out);
    // The help text is joined into one line, so that phrases broken across lines can still be
    // found.
    std::string oneLine = result.out;
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    for (const char* text : {"Exit status: 0 done; 1 failed", "2 usage",
                             "Folder paths end in \"/\", files without an extension in \".\"",
                             "must match the whole path", "at most 1 GiB"}) {
        EXPECT_NE(oneLine.find(text), std::string::npos) << text;
    }
}

TEST_F(ProgramRun, DebugSwitchWritesTheStartLines) {
    const auto result = run({"--debug=1", "--version"});
    ASSERT_EQ(result.exitCode, 0);
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(logFolder()))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    // Exactly one log file, named "duskmaplog" and fourteen digits, is made for the run.
    EXPECT_TRUE(
        std::regex_match(files[0].filename().string(), std::regex(R"(duskmaplog\d{14}\.log)")));
    const std::string log = test::ReadFile(files[0]);
    // The log holds exactly these three lines, each stamped with the date and time and ended by
    // CRLF.
    const std::regex expected(R"(\d{8} \d{6} L0 Duskmap64 3\.39 Start\r\n)"
                              R"(\d{8} \d{6} L0 Command line:  "--debug=1" "--version"\r\n)"
                              R"(\d{8} \d{6} L0 DefaultLanguageCode=en\r\n)");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

} // namespace
} // namespace duskmap

namespace duskmap {
namespace {

// A pkexec script placed first on PATH would touch a ".ran" file next to itself, so the absence of
// that file proves RelaunchElevated never ran it and returned false.
TEST(Elevation, TheProgramIsNeverRunAgainAsRoot) {
    // A pkexec that would leave a trace: the window and the command line never run through it,
    // NTFS drives are read through the helper instead.
    test::TempDir dir;
    test::WriteFile(dir / "pkexec", "#!/bin/sh\ntouch \"$0.ran\"\n");
    std::filesystem::permissions(dir / "pkexec", std::filesystem::perms::owner_all);
    // PATH may be unset, so an empty string is kept and restored after the call.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.str() + ":" + path).c_str(), 1);
    // CommandLineMode is cleared, so the relaunch is asked for a window start.
    ProgramOptions().CommandLineMode = false;
    EXPECT_FALSE(TRootElevation([] { return false; }).RelaunchElevated("/data", {"--admin=1"}));
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "pkexec.ran"));
    // The probe decides for a process that is not root; root and the relaunch marker always are.
    EXPECT_TRUE(TRootElevation([] { return false; }).IsElevated(true));
    // Without the marker and with a probe that says no, only a process that is already root counts
    // as elevated.
    EXPECT_EQ(TRootElevation([] { return false; }).IsElevated(false), ::geteuid() == 0);
    EXPECT_TRUE(TRootElevation([] { return true; }).IsElevated(false));
}

} // namespace
} // namespace duskmap
