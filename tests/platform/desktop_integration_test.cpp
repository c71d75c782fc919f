// The per-user desktop integration in a temporary XDG_DATA_HOME, checked with the desktop's own
// tools: desktop-file-validate, the MIME database and xdg-mime.
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/desktop_integration.h"
#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

class DesktopIntegration : public ::testing::Test {
  protected:
    fs::path data() const { return dir / "share"; }
    TDesktopIntegration where() const {
        return {data().string(), "/opt/Disk Tools/bin/duskmap-gui"};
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
        test::RunProcess("/usr/bin/env", {"desktop-file-validate",
                                          (data() / "applications/duskmap.desktop").string()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const std::string desktop = test::ReadFile(data() / "applications/duskmap.desktop");
    EXPECT_NE(desktop.find("Exec=\"/opt/Disk Tools/bin/duskmap-gui\" %f\n"), std::string::npos);
    EXPECT_NE(desktop.find("MimeType=inode/directory;application/x-duskmap-mft;"),
              std::string::npos);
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

TEST_F(DesktopIntegration, RemovesOnlyWhatItWrote) {
    ASSERT_TRUE(UpdateDesktopIntegration(where(), true));
    // Someone else's script of the same name is neither overwritten nor removed.
    fs::remove(data() / "nautilus/scripts/Duskmap");
    test::WriteFile(data() / "nautilus/scripts/Duskmap", "#!/bin/sh\necho mine\n");
    test::WriteFile(data() / "applications/other.desktop", "[Desktop Entry]\n");
    ASSERT_TRUE(UpdateDesktopIntegration(where(), true));
    EXPECT_EQ(test::ReadFile(data() / "nautilus/scripts/Duskmap"), "#!/bin/sh\necho mine\n");

    ASSERT_TRUE(UpdateDesktopIntegration(where(), false));
    EXPECT_FALSE(fs::exists(data() / "applications/duskmap.desktop"));
    EXPECT_FALSE(fs::exists(data() / "mime/packages/duskmap-mft.xml"));
    EXPECT_FALSE(fs::exists(data() / "kio/servicemenus/duskmap.desktop"));
    EXPECT_TRUE(fs::exists(data() / "nautilus/scripts/Duskmap"));
    EXPECT_TRUE(fs::exists(data() / "applications/other.desktop"));
    // Removing again, or with nothing there, is no error.
    EXPECT_TRUE(UpdateDesktopIntegration(where(), false));
    EXPECT_TRUE(UpdateDesktopIntegration({(dir / "none").string(), ""}, false));
}

TEST_F(DesktopIntegration, UninstallSwitchOfTheProgram) {
    ASSERT_TRUE(UpdateDesktopIntegration(where(), true));
    const auto result = test::RunProcess(
        DUSKMAP_BINARY, {"-uninstall"},
        {"XDG_DATA_HOME=" + data().string(), "XDG_CONFIG_HOME=" + dir.str(), "DISPLAY="});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (const std::string& file : DesktopIntegrationFiles())
        EXPECT_FALSE(fs::exists(data() / file)) << file;
}

TEST(DesktopExec, QuotesTheProgramPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/duskmap-gui", "\"/usr/bin/duskmap-gui\""},
        {"/opt/a b/x", "\"/opt/a b/x\""},
        {"/opt/$HOME`x`\"q\"", "\"/opt/\\\\$HOME\\\\`x\\\\`\\\\\"q\\\\\"\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
    };
    for (const auto& [program, quoted] : cases)
        EXPECT_EQ(DesktopExecArgument(program), quoted);
}

} // namespace
} // namespace duskmap
