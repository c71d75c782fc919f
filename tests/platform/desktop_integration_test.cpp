// SPDX-License-Identifier: MIT
// The per-user desktop integration in temporary XDG folders, checked with the desktop's own
// tools: desktop-file-validate, the MIME database, xdg-mime, gio, and the real program's
// -uninstall.
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/desktop_integration.h"
#include "run_process.h"
#include "settings/ini_file.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntry = "applications/org.duskmap.Duskmap-user.desktop";

// Every file and folder below root, relative to it, sorted.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(fs::relative(it->path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

// A stand-in program that writes how it was started ("$0|$1") into out.
void writeProgram(const fs::path& program, const fs::path& out) {
    std::string quotedOut = "'";
    for (const char c : out.string())
        quotedOut += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quotedOut += "'";
    test::WriteFile(program, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$1\" > " + quotedOut + "\n");
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

// Waits for a program started in the background to have written out.
std::string awaitOutput(const fs::path& out) {
    for (int i = 0; i < 200 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return test::ReadFile(out);
}

std::string keyOf(const std::string& text, const std::string& key) {
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    const size_t from = at + key.size() + 2;
    return text.substr(from, text.find('\n', from) - from);
}

class DesktopIntegration : public ::testing::Test {
  protected:
    fs::path data() const { return dir / "share"; }
    TDesktopIntegration where() const {
        return {data().string(), "/opt/Disk Tools/bin/duskmap-gui", {}};
    }
    // The desktop's environment with our folders only: the user's data and configuration,
    // and the system's data (where the stand-in file manager lies).
    std::vector<std::string> desktop(const char* currentDesktop) const {
        return {"XDG_DATA_HOME=" + data().string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                "XDG_DATA_DIRS=" + (dir / "system").string(),
                std::string("XDG_CURRENT_DESKTOP=") + currentDesktop, "HOME=" + dir.str()};
    }
    test::TempDir dir;
};

TEST_F(DesktopIntegration, WritesValidEntriesAndTheMftType) {
    std::string error;
    ASSERT_TRUE(UpdateDesktopIntegration(where(), true, &error)) << error;
    for (const std::string& file : DesktopIntegrationFiles())
        EXPECT_TRUE(fs::is_regular_file(data() / file)) << file;
    // (Dolphin's service menu is KDE's own kind of entry, which the validator does not know.)
    const auto check =
        test::RunProcess("/usr/bin/env", {"desktop-file-validate", (data() / kEntry).string()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const std::string desktop = test::ReadFile(data() / kEntry);
    EXPECT_EQ(keyOf(desktop, "Exec"), "\"/opt/Disk Tools/bin/duskmap-gui\" %f");
    EXPECT_EQ(keyOf(desktop, "MimeType"), "application/x-duskmap-mft;");
    struct stat st {};
    ASSERT_EQ(::stat((data() / "nautilus/scripts/Duskmap").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // The MIME cache was rebuilt: the desktop's own query names our type for a dump file.
    test::WriteFile(dir / "c.mft", std::string(4096, '\x01'));
    const auto query = test::RunProcess(
        "/usr/bin/env", {"xdg-mime", "query", "filetype", (dir / "c.mft").string()},
        {"XDG_DATA_HOME=" + data().string(), "XDG_CURRENT_DESKTOP=GNOME"});
    EXPECT_EQ(query.out, "application/x-duskmap-mft\n") << query.err;
}

// Duskmap is offered for folders by the file managers' menus, never as the program that opens
// them: the default stays the file manager's, asked of xdg-mime (its own lookup and GNOME's)
// and of gio, with no mimeapps.list anywhere.
TEST_F(DesktopIntegration, NeverTheDefaultForFolders) {
    test::WriteFile(dir / "system/applications/standin-files.desktop",
                    "[Desktop Entry]\nType=Application\nName=Stand-in Files\nExec=/bin/true %U\n"
                    "MimeType=inode/directory;\n");
    ASSERT_EQ(test::RunProcess("/usr/bin/env",
                               {"update-desktop-database", (dir / "system/applications").string()})
                  .exitCode,
              0);
    const auto defaults = [this] {
        std::vector<std::string> answers;
        for (const char* currentDesktop : {"", "GNOME"}) {
            answers.push_back(test::RunProcess("/usr/bin/env",
                                               {"xdg-mime", "query", "default", "inode/directory"},
                                               desktop(currentDesktop))
                                  .out);
        }
        const std::string gio =
            test::RunProcess("/usr/bin/env", {"gio", "mime", "inode/directory"}, desktop("")).out;
        answers.push_back(gio.substr(0, gio.find('\n')));
        return answers;
    };
    const std::vector<std::string> before = defaults();
    ASSERT_EQ(before[0], "standin-files.desktop\n");
    // GLib passes over entries whose program does not exist.
    const fs::path program = dir / "bin/duskmap-gui";
    writeProgram(program, dir / "out");
    ASSERT_TRUE(UpdateDesktopIntegration({data().string(), program.string(), {}}, true));
    EXPECT_EQ(defaults(), before);

    // Dump files do open with Duskmap, and the file managers' actions are there for folders.
    const std::string mft =
        test::RunProcess("/usr/bin/env", {"gio", "mime", "application/x-duskmap-mft"}, desktop(""))
            .out;
    EXPECT_NE(mft.find("org.duskmap.Duskmap-user.desktop"), std::string::npos) << mft;
    EXPECT_NE(test::ReadFile(data() / "kio/servicemenus/duskmap.desktop")
                  .find("MimeType=inode/directory;"),
              std::string::npos);
    EXPECT_NE(test::ReadFile(data() / "nemo/actions/duskmap.nemo_action").find("Extensions=dir;"),
              std::string::npos);
}

TEST_F(DesktopIntegration, RemovesOnlyWhatItWrote) {
    ASSERT_TRUE(UpdateDesktopIntegration(where(), true));
    // Someone else's script of the same name is neither overwritten nor removed.
    fs::remove(data() / "nautilus/scripts/Duskmap");
    test::WriteFile(data() / "nautilus/scripts/Duskmap", "#!/bin/sh\necho mine\n");
    test::WriteFile(data() / "applications/other.desktop", "[Desktop Entry]\n");
    ASSERT_TRUE(UpdateDesktopIntegration(where(), true));
    EXPECT_EQ(test::ReadFile(data() / "nautilus/scripts/Duskmap"), "#!/bin/sh\necho mine\n");

    ASSERT_TRUE(UpdateDesktopIntegration(where(), false));
    EXPECT_FALSE(fs::exists(data() / kEntry));
    EXPECT_FALSE(fs::exists(data() / "mime"));
    EXPECT_FALSE(fs::exists(data() / "kio"));
    EXPECT_FALSE(fs::exists(data() / "nemo"));
    EXPECT_TRUE(fs::exists(data() / "nautilus/scripts/Duskmap"));
    EXPECT_TRUE(fs::exists(data() / "applications/other.desktop"));
    // Removing again, or with nothing there, is no error.
    EXPECT_TRUE(UpdateDesktopIntegration(where(), false));
    EXPECT_TRUE(UpdateDesktopIntegration({(dir / "none").string(), "", {}}, false));
}

// The entry of an earlier version (named as a packaged one would be) goes when it is ours.
TEST_F(DesktopIntegration, TheFormerlyNamedEntryIsRemoved) {
    test::WriteFile(data() / "applications/duskmap.desktop",
                    "[Desktop Entry]\nType=Application\nName=Duskmap\nExec=/x\n"
                    "MimeType=inode/directory;\nX-Duskmap-Integration=1\n");
    test::WriteFile(data() / "applications/other.desktop", "[Desktop Entry]\n");
    ASSERT_TRUE(UpdateDesktopIntegration(where(), true));
    EXPECT_FALSE(fs::exists(data() / "applications/duskmap.desktop"));
    EXPECT_TRUE(fs::exists(data() / kEntry));
    EXPECT_EQ(test::ReadFile(data() / "applications/mimeinfo.cache").find("inode/directory"),
              std::string::npos);
}

// Installed from a package, the program has a system entry: no entry of our own beside it (the
// menu would list Duskmap twice), and one written before is taken away; the file managers'
// menus are still written.
TEST_F(DesktopIntegration, APackagedEntryIsNotRepeated) {
    const fs::path program = dir / "Disk Tools" / "duskmap-gui";
    writeProgram(program, dir / "out");
    TDesktopIntegration places{data().string(), program.string(), {(dir / "system").string()}};
    ASSERT_TRUE(UpdateDesktopIntegration(places, true));
    ASSERT_TRUE(fs::exists(data() / kEntry)); // no system entry yet

    const std::string viaPath = "PATH=" + (dir / "Disk Tools").string() + ":/usr/bin:/bin";
    const std::pair<std::string, std::vector<std::string>> systemEntries[] = {
        {"Exec=\"" + program.string() + "\" %f", {}},
        {"Exec=duskmap-gui %f", {viaPath}},
        {"Exec=/opt/elsewhere/duskmap-gui %f", {}}, // another copy: ours is written
    };
    for (const auto& [exec, env] : systemEntries) {
        SCOPED_TRACE(exec);
        test::WriteFile(dir / "system/applications/duskmap.desktop",
                        "[Desktop Entry]\nType=Application\nName=Duskmap\n" + exec + "\n");
        const char* oldPath = std::getenv("PATH");
        const std::string savedPath = oldPath ? oldPath : "";
        if (!env.empty()) ::setenv("PATH", env[0].substr(5).c_str(), 1);
        std::string error;
        EXPECT_TRUE(UpdateDesktopIntegration(places, true, &error)) << error;
        ::setenv("PATH", savedPath.c_str(), 1);
        EXPECT_EQ(fs::exists(data() / kEntry), exec.find("elsewhere") != std::string::npos);
        EXPECT_TRUE(fs::exists(data() / "nemo/actions/duskmap.nemo_action"));
    }
}

// Paths that need every kind of escaping: each entry is accepted by desktop-file-validate and,
// launched the way GLib launches it, starts exactly that program; the Nautilus script too.
TEST_F(DesktopIntegration, AwkwardProgramPathsAreStartedAsTheyAre) {
    const char* folders[] = {
        "with blanks", "double\"quote", "single'quote",   "per%cent",
        "100%f",       "dollar$HOME",   "back`tick`",     "back\\slash",
        "ünïcödé ✓",   "tab\there",     "mixed \"'$%\\`",
    };
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        const fs::path root = dir / "case";
        fs::remove_all(root);
        const fs::path program = root / folder / "duskmap-gui";
        const fs::path out = root / "out";
        writeProgram(program, out);
        const fs::path share = root / "share";
        std::string error;
        ASSERT_TRUE(UpdateDesktopIntegration({share.string(), program.string(), {}}, true, &error))
            << error;

        // The application entry, and the Exec lines of the Dolphin and Nemo menus set into an
        // entry of their own, since the validator and GLib know only applications.
        std::vector<fs::path> entries = {share / kEntry};
        const std::pair<const char*, const char*> menus[] = {
            {"kio/servicemenus/duskmap.desktop", " %f"},
            {"nemo/actions/duskmap.nemo_action", " %F"},
        };
        for (const auto& [menu, code] : menus) {
            std::string exec = keyOf(test::ReadFile(share / menu), "Exec");
            ASSERT_TRUE(exec.ends_with(code)) << exec;
            EXPECT_EQ(exec.substr(0, exec.size() - 3),
                      keyOf(test::ReadFile(share / kEntry), "Exec").substr(0, exec.size() - 3));
            entries.push_back(root / (std::string(menu).substr(0, 3) + ".desktop"));
            test::WriteFile(entries.back(),
                            "[Desktop Entry]\nType=Application\nName=X\nExec=" + exec + "\n");
        }
        for (const fs::path& entry : entries) {
            SCOPED_TRACE(entry.filename().string());
            const auto valid =
                test::RunProcess("/usr/bin/env", {"desktop-file-validate", entry.string()});
            EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
            fs::remove(out);
            const auto launch = test::RunProcess(
                "/usr/bin/env", {"gio", "launch", entry.string(), "/data/a b"}, {"DISPLAY="});
            ASSERT_EQ(launch.exitCode, 0) << launch.err;
            EXPECT_EQ(awaitOutput(out), program.string() + "|/data/a b");
        }
        fs::remove(out);
        const auto script =
            test::RunProcess("/bin/sh", {(share / "nautilus/scripts/Duskmap").string()},
                             {"NAUTILUS_SCRIPT_SELECTED_FILE_PATHS=/data/a b\n/data/c\n"});
        EXPECT_EQ(script.exitCode, 0) << script.err;
        EXPECT_EQ(test::ReadFile(out), program.string() + "|/data/a b");
    }
}

TEST_F(DesktopIntegration, AProgramPathNoEntryCanHoldIsRefused) {
    for (const std::string& program : {std::string("/opt/bad\xFF/duskmap-gui"),
                                       std::string("/opt/bell\a/duskmap-gui"), std::string()}) {
        std::string error;
        EXPECT_FALSE(UpdateDesktopIntegration({data().string(), program, {}}, true, &error));
        EXPECT_NE(error.find(program), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(data() / kEntry));
    }
}

// The real program, as a portable copy whose settings lie beside it.
class Uninstall : public DesktopIntegration {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "bin");
        fs::copy_file(DUSKMAP_BINARY, program());
        test::WriteFile(settings(), "[frmDuskmapMain]\r\nactWindowsContextMenu_Checked=TRUE\r\n");
    }
    fs::path program() const { return dir / "bin/duskmap"; }
    fs::path settings() const { return dir / "bin/Duskmap3.ini"; }
    std::string option() const {
        return TIniFile(settings().string()).ReadString(kIntegrationSection, kIntegrationKey, "");
    }
    test::ProcessResult uninstall(std::vector<std::string> prefix = {}) const {
        std::vector<std::string> args = std::move(prefix);
        args.push_back(program().string());
        args.push_back("-uninstall");
        std::vector<std::string> env = desktop("");
        env.push_back("DISPLAY=");
        const std::string runner = args.size() > 2 ? "/usr/bin/setpriv" : args[0];
        args.erase(args.begin());
        return test::RunProcess(runner, args, env);
    }
};

// The option is stored as off, so that the next start writes nothing back; what the
// integration made goes (files, the folders it created, the MIME database generated for our
// type alone); what was there before stays, its cache regenerated without our entry.
TEST_F(Uninstall, TurnsTheOptionOffAndRemovesExactlyWhatItMade) {
    test::WriteFile(data() / "applications/other.desktop",
                    "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %f\n"
                    "MimeType=text/x-other;\n");
    ASSERT_EQ(test::RunProcess("/usr/bin/env",
                               {"update-desktop-database", (data() / "applications").string()})
                  .exitCode,
              0);
    const std::vector<std::string> before = tree(data());
    ASSERT_TRUE(UpdateDesktopIntegration(where(), true));
    ASSERT_TRUE(fs::exists(data() / "mime/mime.cache"));
    ASSERT_NE(test::ReadFile(data() / "applications/mimeinfo.cache").find("Duskmap-user"),
              std::string::npos);

    const auto result = uninstall();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(option(), "FALSE");
    EXPECT_EQ(tree(data()), before);
    const std::string cache = test::ReadFile(data() / "applications/mimeinfo.cache");
    EXPECT_EQ(cache.find("Duskmap"), std::string::npos) << cache;
    EXPECT_NE(cache.find("text/x-other=other.desktop;"), std::string::npos) << cache;

    // Into a data folder that did not exist, and out again: nothing stays.
    fs::remove_all(data());
    ASSERT_TRUE(UpdateDesktopIntegration(where(), true));
    EXPECT_EQ(uninstall().exitCode, 0);
    EXPECT_FALSE(fs::exists(data()));
    // A folder that holds something else now stays.
    ASSERT_TRUE(UpdateDesktopIntegration(where(), true));
    test::WriteFile(data() / "nemo/actions/mine.nemo_action", "[Nemo Action]\n");
    EXPECT_EQ(uninstall().exitCode, 0);
    EXPECT_EQ(tree(data()),
              std::vector<std::string>({"nemo", "nemo/actions", "nemo/actions/mine.nemo_action"}));
}

// Run by its owner (not root), who cannot change a folder that root made read-only: the
// program says which file stayed and ends with 1; the option is off all the same and the rest
// is gone.
TEST_F(Uninstall, ReportsWhatCouldNotBeRemoved) {
    ASSERT_TRUE(UpdateDesktopIntegration(where(), true));
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((data() / "kio/servicemenus").c_str(), 0, 0), 0);
    ::chmod((data() / "kio/servicemenus").c_str(), 0755);

    const auto result =
        uninstall({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find((data() / "kio/servicemenus/duskmap.desktop").string() + ": "),
              std::string::npos)
        << result.err;
    EXPECT_EQ(option(), "FALSE");
    EXPECT_TRUE(fs::exists(data() / "kio/servicemenus/duskmap.desktop"));
    EXPECT_FALSE(fs::exists(data() / kEntry));
    EXPECT_FALSE(fs::exists(data() / "nemo"));
    EXPECT_FALSE(fs::exists(data() / "mime"));
}

TEST(DesktopExec, QuotesTheProgramPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/duskmap-gui", "\"/usr/bin/duskmap-gui\""},
        {"/opt/a b/x", "\"/opt/a b/x\""},
        {"/opt/$HOME`x`\"q\"", "\"/opt/\\\\$HOME\\\\`x\\\\`\\\\\"q\\\\\"\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/it's", "\"/opt/it's\""},
        {"/opt/tab\tnew\nline", "\"/opt/tab\\tnew\\nline\""},
        // GLib would look for a program named with "%%": the shell starts it.
        {"/opt/100%/x",
         "/bin/sh -c \"exec \\\\\"\\\\$0\\\\\" \\\\\"\\\\$@\\\\\"\" \"/opt/100%%/x\""},
        {"/opt/\xFF", ""},
        {"/opt/\x01", ""},
    };
    for (const auto& [program, quoted] : cases)
        EXPECT_EQ(DesktopExecArgument(program), quoted) << program;
}

// What a launcher reads back from an Exec line is the program written into it.
TEST(DesktopExec, ReadsBackTheProgram) {
    for (const char* program :
         {"/usr/bin/duskmap-gui", "/opt/a b/x", "/opt/$HOME`x`\"q\"", "/opt/back\\slash",
          "/opt/it's", "/opt/tab\tnew\nline", "/opt/ünï/x"}) {
        EXPECT_EQ(DesktopExecProgram(DesktopExecArgument(program) + " %f"), program);
    }
    EXPECT_EQ(DesktopExecProgram("duskmap-gui %f"), "duskmap-gui");
    EXPECT_EQ(DesktopExecProgram("/usr/bin/100%%x"), "/usr/bin/100%x");
    // "\\s" is a blank, which ends a word unless it is quoted.
    EXPECT_EQ(DesktopExecProgram("\"/usr/bin/a\\sb\" %U"), "/usr/bin/a b");
    EXPECT_EQ(DesktopExecProgram("/usr/bin/a\\sb %U"), "/usr/bin/a");
    EXPECT_EQ(DesktopExecProgram(""), "");
}

// With Duskmap installed as a package (its entry and icon from data/ in the system's folder),
// another copy's integration neither lists Duskmap a second time nor hides the packaged entry:
// its own entry has another ID and stays out of the menu, serving "Open With" for dumps, and
// shows the packaged icon. A packaged entry switched off with Hidden=true does not count.
TEST_F(DesktopIntegration, APackagedEntryKeepsTheMenuToItself) {
    const fs::path packaged = dir / "system/applications/io.github.duskmap.Duskmap.desktop";
    const fs::path icon = dir / "system/icons/hicolor/scalable/apps/io.github.duskmap.Duskmap.svg";
    const std::string shipped =
        test::ReadFile(fs::path(DUSKMAP_SOURCE_DIR) / "data/io.github.duskmap.Duskmap.desktop");
    ASSERT_NE(shipped.find("\nExec=duskmap-gui %F\n"), std::string::npos);
    const struct {
        const char* name;
        std::string entry; // empty: none installed
        bool icon;
        bool listed;
    } cases[] = {
        {"nothing packaged", "", false, true},
        {"packaged", shipped, true, false},
        {"packaged entry without its icon", shipped, false, false},
        {"packaged entry hidden by the administrator", shipped + "Hidden=true\n", true, true},
    };
    TDesktopIntegration places = where();
    places.systemDataDirs = {(dir / "system").string()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "system");
        if (!c.entry.empty()) test::WriteFile(packaged, c.entry);
        if (c.icon) test::WriteFile(icon, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
        std::string error;
        ASSERT_TRUE(UpdateDesktopIntegration(places, true, &error)) << error;
        const std::string desktop = test::ReadFile(data() / kEntry);
        EXPECT_EQ(keyOf(desktop, "NoDisplay"), c.listed ? "" : "true");
        EXPECT_EQ(keyOf(desktop, "Icon"), c.icon ? "io.github.duskmap.Duskmap" : "drive-harddisk");
        EXPECT_EQ(keyOf(desktop, "MimeType"), "application/x-duskmap-mft;");
        const auto check =
            test::RunProcess("/usr/bin/env", {"desktop-file-validate", (data() / kEntry).string()});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        // Never the packaged entry's ID, which would hide it.
        EXPECT_FALSE(fs::exists(data() / "applications/io.github.duskmap.Duskmap.desktop"));
        if (!c.entry.empty()) {
            EXPECT_EQ(test::ReadFile(packaged), c.entry);
        }
    }
}

} // namespace
} // namespace duskmap
