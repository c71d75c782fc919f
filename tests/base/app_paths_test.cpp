// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/app_paths.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

// For copies under /usr/bin, /usr/local/bin and /opt, the settings file lives in
// XDG_CONFIG_HOME/Duskmap3, and that folder is created as a side effect.
TEST(SettingsPath, InstalledCopiesUseTheConfigFolder) {
    test::TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.str().c_str(), 1);
    for (const char* program :
         {"/usr/bin/duskmap", "/usr/local/bin/duskmap", "/opt/duskmap/duskmap"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(GetSettingsFilePath(program), config.str() + "/Duskmap3/Duskmap3.ini");
        EXPECT_FALSE(PortableMode());
    }
    EXPECT_TRUE(std::filesystem::is_directory(config / "Duskmap3"));
    ::unsetenv("XDG_CONFIG_HOME");
}

// The location check is case-sensitive and goes by whole path components, so /usrlocal and /USR
// count as portable copies. Their settings file lies beside the program.
TEST(SettingsPath, OtherCopiesArePortable) {
    for (const auto& [program, expected] :
         {std::pair{"/home/ann/tools/duskmap", "/home/ann/tools/Duskmap3.ini"},
          std::pair{"/usrlocal/duskmap", "/usrlocal/Duskmap3.ini"},
          std::pair{"/USR/bin/duskmap", "/USR/bin/Duskmap3.ini"}}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(GetSettingsFilePath(program), expected);
        EXPECT_TRUE(PortableMode());
    }
}

// A relative XDG_CONFIG_HOME is ignored just like an unset one, and the folder falls back to
// HOME/.config/Duskmap3.
TEST(SettingsPath, ConfigFolderFallsBackToHome) {
    ::unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(AppDataFolderPath(), std::string(home) + "/.config/Duskmap3");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(AppDataFolderPath(), std::string(home) + "/.config/Duskmap3");
    ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace duskmap
