#include <gtest/gtest.h>

#include "settings/ini_file.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

TEST(IniFile, ReadsKeysOfTheirSectionIgnoringCase) {
    test::TempDir dir;
    test::WriteFile(dir / "a.ini",
                    "[Other]\r\nlanguage=fr\r\n[frmDuskmapMain]\r\n"
                    "; a comment=1\r\nLanguage = de \r\nactRunAsAdmin_Checked=TRUE\r\n");
    const TIniFile ini((dir / "a.ini").string());
    EXPECT_EQ(ini.ReadString("FRMDUSKMAPMAIN", "language", "en"), "de");
    EXPECT_EQ(ini.ReadString("Other", "language", "en"), "fr");
    EXPECT_EQ(ini.ReadString("frmDuskmapMain", "missing", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("frmDuskmapMain", "; a comment", "dflt"), "dflt");
    EXPECT_EQ(TIniFile((dir / "none.ini").string()).ReadString("s", "k", "d"), "d");
}

TEST(IniFile, WritesKeepEverythingElse) {
    test::TempDir dir;
    const auto path = dir / "sub" / "b.ini";
    test::WriteFile(path, "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
    TIniFile ini(path.string());
    ini.WriteString("a", "X", "10"); // replaced in place
    ini.WriteString("A", "z", "3");  // appended to its section
    ini.WriteString("C", "w", "4");  // new section
    EXPECT_EQ(test::ReadFile(path), "[A]\r\nX=10\r\nz=3\r\n\r\n[B]\r\ny=2\r\n\r\n[C]\r\nw=4\r\n");
    EXPECT_EQ(TIniFile(path.string()).ReadString("c", "W", ""), "4");
}

TEST(IniFile, WriteIntoAMissingFolderCreatesIt) {
    test::TempDir dir;
    const auto path = dir / "new" / "c.ini";
    TIniFile(path.string()).WriteString("frmDuskmapMain", "language", "pt_BR");
    EXPECT_EQ(test::ReadFile(path), "[frmDuskmapMain]\r\nlanguage=pt_BR\r\n");
}

} // namespace
} // namespace duskmap
