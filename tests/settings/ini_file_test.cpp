// SPDX-License-Identifier: MIT
#include <algorithm>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "settings/ini_file.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// Lists the folder's direct entries by name, sorted so the comparison does not depend on the order
// directory_iterator returns.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> list;
    for (const auto& entry : fs::directory_iterator(folder))
        list.push_back(entry.path().filename().string());
    std::sort(list.begin(), list.end());
    return list;
}

TEST(IniFile, ReadsKeysOfTheirSectionIgnoringCase) {
    test::TempDir dir;
    // CRLF line ends, the same key in another section, a comment line, and a key written in
    // another letter case with blanks around its value.
    test::WriteFile(dir / "a.ini",
                    "[Other]\r\nlanguage=fr\r\n[frmDuskmapMain]\r\n"
                    "; a comment=1\r\nLanguage = de \r\nactRunAsAdmin_Checked=TRUE\r\n");
    const TIniFile ini((dir / "a.ini").string());
    // Section and key match ignoring case, and the blanks around the value are trimmed, so " de "
    // reads as "de".
    EXPECT_EQ(ini.ReadString("FRMDUSKMAPMAIN", "language", "en"), "de");
    EXPECT_EQ(ini.ReadString("Other", "language", "en"), "fr");
    EXPECT_EQ(ini.ReadString("frmDuskmapMain", "missing", "dflt"), "dflt");
    // A line that starts with ';' is a comment, never a key.
    EXPECT_EQ(ini.ReadString("frmDuskmapMain", "; a comment", "dflt"), "dflt");
    // A missing file gives the default and no error.
    EXPECT_EQ(TIniFile((dir / "none.ini").string()).ReadString("s", "k", "d"), "d");
}

TEST(IniFile, WritesKeepEverythingElse) {
    test::TempDir dir;
    const auto path = dir / "sub" / "b.ini";
    test::WriteFile(path, "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
    TIniFile ini(path.string());
    // With this constructor each write reaches the disk straight away, and the replaced line takes
    // the key's new spelling, x becoming X.
    ini.WriteString("a", "X", "10"); // replaced in place
    // A new key goes after the last key of its section, ahead of the blank line that separates
    // sections.
    ini.WriteString("A", "z", "3");  // appended to its section
    // A section that is not there yet is appended after a blank line.
    ini.WriteString("C", "w", "4");  // new section
    EXPECT_EQ(test::ReadFile(path), "[A]\r\nX=10\r\nz=3\r\n\r\n[B]\r\ny=2\r\n\r\n[C]\r\nw=4\r\n");
    EXPECT_EQ(TIniFile(path.string()).ReadString("c", "W", ""), "4");
}

TEST(IniFile, WriteIntoAMissingFolderCreatesIt) {
    test::TempDir dir;
    const auto path = dir / "new" / "c.ini";
    // The write creates the missing folder new before writing the file.
    TIniFile(path.string()).WriteString("frmDuskmapMain", "language", "pt_BR");
    EXPECT_EQ(test::ReadFile(path), "[frmDuskmapMain]\r\nlanguage=pt_BR\r\n");
}

// A file written by us reads back unchanged and is written again byte for byte.
TEST(IniFile, OwnFileRoundTripsByteForByte) {
    test::TempDir dir;
    const auto path = dir / "Duskmap3.ini";
    const std::string multiLine = "first line\nsecond \"quoted\" \\ line\r\n\tend ";
    {
        TIniFile ini(path.string(), false);
        ini.WriteInteger("frmDuskmapMain", "col0width", 312);
        ini.WriteInteger("frmDuskmapMain", "color12", 0x484848);
        // Booleans are stored as TRUE and FALSE, as the checks below show.
        ini.WriteBool("frmDuskmapMain", "showtreemap", false);
        ini.WriteBool("frmDuskmapMain", "actAutoScan_Checked", true);
        ini.WriteString("frmDuskmapMain", "tmfileextensions8", "txt,log");
        // The value holds an LF, a CRLF, quotes, a backslash, a tab and a trailing blank; all of
        // them must survive encoding and reading back.
        ini.WriteString("frmDuskmapMain", "note", multiLine);
        ini.WriteString("frmDuskmapMain", "NormPos", "10,20,1010,720");
        ini.WriteString("frmExportTreemap", "edWidth_Text", "3840");
        // UpdateFile writes the collected content out.
        ini.UpdateFile();
    }
    const std::string first = test::ReadFile(path);
    // The first LF comes right after a CR.
    EXPECT_EQ(first.find('\n'), first.find("\r\n") + 1) << "every line ends in CRLF";
    EXPECT_NE(first.find("showtreemap=FALSE\r\n"), std::string::npos);
    EXPECT_NE(first.find("actAutoScan_Checked=TRUE\r\n"), std::string::npos);

    TIniFile again(path.string(), false);
    // Read means the file parsed without fault.
    EXPECT_EQ(again.State(), TIniFile::TState::Read);
    EXPECT_EQ(again.ReadInteger("FRMDUSKMAPMAIN", "COL0WIDTH", 0), 312);
    EXPECT_EQ(again.ReadInteger("frmDuskmapMain", "color12", 0), 0x484848);
    EXPECT_FALSE(again.ReadBool("frmDuskmapMain", "showtreemap", true));
    EXPECT_EQ(again.ReadString("frmDuskmapMain", "note", ""), multiLine);
    EXPECT_EQ(again.ReadString("frmExportTreemap", "edWidth_Text", ""), "3840");
    // Writing every value again as it was read changes nothing on disk.
    again.WriteString("frmDuskmapMain", "note", again.ReadString("frmDuskmapMain", "note", ""));
    again.WriteInteger("frmDuskmapMain", "col0width", 312);
    again.WriteBool("frmDuskmapMain", "showtreemap", false);
    // Text() gives the content as it would be saved; writing the same values leaves it equal to
    // the bytes on disk.
    EXPECT_EQ(again.Text(), first);
    // Changing a value and then restoring it still saves byte for byte what was there.
    again.WriteInteger("frmDuskmapMain", "col0width", 313);
    again.WriteInteger("frmDuskmapMain", "col0width", 312);
    again.UpdateFile();
    EXPECT_EQ(test::ReadFile(path), first);
}

// A file typed by hand: blanks around names and values, any letter case, LF line ends,
// a byte-order mark, comments, the true and false words of every kind.
TEST(IniFile, HandWrittenFileReadsAsTyped) {
    test::TempDir dir;
    const auto path = dir / "hand.ini";
    // A byte-order mark, a # comment, a section name padded inside its brackets, a key indented by
    // a tab, and LF line ends.
    test::WriteFile(path, "\xEF\xBB\xBF# made by hand\n"
                          "  [ FrmDuskmapMain ]  \n"
                          "\tShowTreemap =  no\n"
                          "showfiletypes=Y\n"
                          "ACTAUTOSCAN_CHECKED = yes \n"
                          "actShowFreeSpace_Checked=n\n"
                          "actDisplayGB_Checked = True\n"
                          "cbShowFolders_Checked = maybe\n"
                          "maxfiles = 10000\n"
                          "decimalplaces=two\n"
                          "pageindex=+1\n"
                          "language = \"de\"\n"
                          "\n"
                          "[frmExportTreemap]\n"
                          "edWidth_Text=  7680\n");
    const TIniFile ini(path.string());
    ASSERT_EQ(ini.State(), TIniFile::TState::Read);
    struct Case {
        const char* key;
        bool fallback;
        bool expected;
    };
    // no and n read false, Y, yes and True read true; any other word, such as maybe, gives the
    // fallback, which is why maybe is tried with both fallbacks.
    for (const Case c :
         {Case{"showtreemap", true, false}, Case{"showfiletypes", false, true},
          Case{"actAutoScan_Checked", false, true}, Case{"actShowFreeSpace_Checked", true, false},
          Case{"actDisplayGB_Checked", false, true}, Case{"cbShowFolders_Checked", true, true},
          Case{"cbShowFolders_Checked", false, false}, Case{"absent", true, true}})
        EXPECT_EQ(ini.ReadBool("frmDuskmapMain", c.key, c.fallback), c.expected) << c.key;
    EXPECT_EQ(ini.ReadInteger("frmDuskmapMain", "maxfiles", 0), 10000);
    // "two" is not a number, so the fallback 1 is returned.
    EXPECT_EQ(ini.ReadInteger("frmDuskmapMain", "decimalplaces", 1), 1);
    // The leading + is accepted, so "+1" reads as 1.
    EXPECT_EQ(ini.ReadInteger("frmDuskmapMain", "pageindex", 0), 1);
    // Surrounding double quotes are removed from the value.
    EXPECT_EQ(ini.ReadString("frmDuskmapMain", "language", ""), "de");
    EXPECT_EQ(ini.ReadString("FRMEXPORTTREEMAP", "edwidth_text", ""), "7680");
}

TEST(IniFile, ValuesAreQuotedOnlyWhereTheyWouldNotReadBack) {
    struct Case {
        const char* value;
        const char* stored;
    };
    for (const Case c :
         {Case{"plain", "plain"}, Case{"C:\\dir\\", "C:\\dir\\"}, Case{"a\nb", "\"a\\nb\""},
          Case{" padded", "\" padded\""}, Case{"\"q\"", "\"\\\"q\\\"\""}, Case{"", ""}}) {
        EXPECT_EQ(EncodeIniValue(c.value), c.stored);
        // Every encoded value decodes back to the original.
        EXPECT_EQ(DecodeIniValue(EncodeIniValue(c.value)), c.value);
    }
}

TEST(IniFile, KeysAreDeleted) {
    test::TempDir dir;
    const auto path = dir / "d.ini";
    test::WriteFile(path, "[frmDuskmapMain]\r\nfontsize=9\r\nrowheight=19\r\n");
    TIniFile ini(path.string());
    // The key matches ignoring case, and its line is removed from the disk at once.
    ini.DeleteKey("frmDuskmapMain", "FontSize");
    EXPECT_EQ(test::ReadFile(path), "[frmDuskmapMain]\r\nrowheight=19\r\n");
}

// A damaged file gives the defaults and stays on disk until the user changes something.
TEST(IniFile, MalformedOrUnreadableFileIsKeptUntilAChange) {
    using namespace std::string_literals;
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        TIniFile::TState state;
    };
    // Cases: NUL and control bytes, a byte that is not valid UTF-8, and a file that ends in a
    // partial line.
    const Case cases[] = {
        {"binary.ini", "[frmDuskmapMain]\r\nmaxfiles=100\0\x01\x02"s, TIniFile::TState::Malformed},
        {"latin1.ini",
         "[frmDuskmapMain]\r\nlanguage=fran\xE7"
         "ais\r\n",
         TIniFile::TState::Malformed},
        {"cut.ini", "[frmDuskmapMain]\r\nmaxfiles=100\r\ncol3wid", TIniFile::TState::Malformed},
    };
    for (const Case& c : cases) {
        const auto path = dir / c.name;
        test::WriteFile(path, c.content);
        TIniFile ini(path.string(), false);
        EXPECT_EQ(ini.State(), c.state) << c.name;
        // A damaged file is not read at all, so maxfiles=100 gives way to the default 1000.
        EXPECT_EQ(ini.ReadInteger("frmDuskmapMain", "maxfiles", 1000), 1000) << c.name;
        ini.WriteInteger("frmDuskmapMain", "rowheight", 19); // written back on start
        // Writes made before this call do not count as changes; the same value written again after
        // it does not count either, so UpdateFile leaves the damaged file as it was.
        ini.MarkUnchanged();
        ini.WriteInteger("frmDuskmapMain", "rowheight", 19); // saved on close, unchanged
        ini.UpdateFile();
        EXPECT_EQ(test::ReadFile(path), c.content) << c.name;
        // A different value is a change: the save drops the damaged content and writes only the
        // keys set since, rowheight and then maxfiles.
        ini.WriteInteger("frmDuskmapMain", "maxfiles", 0); // the user's own change
        ini.UpdateFile();
        EXPECT_EQ(test::ReadFile(path), "[frmDuskmapMain]\r\nrowheight=19\r\nmaxfiles=0\r\n");
    }
    // A folder where the file should be cannot be read as one.
    std::filesystem::create_directories(dir / "folder.ini");
    // A folder at the path gives Unreadable rather than Malformed.
    EXPECT_EQ(TIniFile((dir / "folder.ini").string()).State(), TIniFile::TState::Unreadable);
}

// A save that fails half way (the disk fills up) leaves the old file whole and no temporary.
TEST(IniFile, FailedSaveKeepsTheOldFile) {
    test::TempDir dir;
    const auto small = dir / "small";
    std::filesystem::create_directories(small);
    // A 64 KiB tmpfs gives a disk that can be filled; without root the test is skipped.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    // Detaches the tmpfs on every way out of the test after the mount succeeded.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small.string()};
    const auto path = small / "Duskmap3.ini";
    TIniFile ini(path.string());
    ini.WriteString("frmDuskmapMain", "language", "de");
    const std::string before = test::ReadFile(path);
    // The filler takes most of the 64 KiB, so the 16 KiB value below cannot be written.
    test::WriteFile(small / "filler", std::string(60 * 1024, 'f'));
    // The failed save surfaces as runtime_error from the write.
    EXPECT_THROW(ini.WriteString("frmDuskmapMain", "huge", std::string(16 * 1024, 'x')),
                 std::runtime_error);
    // The old file is still whole, so the old content is replaced only after the new content is
    // written out completely.
    EXPECT_EQ(test::ReadFile(path), before);
    // No temporary is left, under whatever name.
    EXPECT_EQ(names(small), std::vector<std::string>({"Duskmap3.ini", "filler"}));
    // A fresh reader still finds the value that was saved before the failure.
    EXPECT_EQ(TIniFile(path.string()).ReadString("frmDuskmapMain", "language", ""), "de");
}

// A settings file that is a link (dotfiles kept in a repository) stays a link: the file it
// points to gets the new content, its permissions kept; through a chain of links, a relative
// link, into another folder, or to a file not yet there.
TEST(IniFile, ALinkedSettingsFileStaysALink) {
    test::TempDir dir;
    struct Case {
        std::vector<std::pair<std::string, std::string>> links; // name, what it points to
        std::string target;                                     // relative to dir
        bool targetExists;
    };
    // Cases: an absolute link, a relative link, a chain of two links, and a link to a file that is
    // not there yet, in a folder that is not there either.
    const Case cases[] = {
        {{{"a/Duskmap3.ini", (dir / "dotfiles/a.ini").string()}}, "dotfiles/a.ini", true},
        {{{"b/Duskmap3.ini", "../dotfiles/b.ini"}}, "dotfiles/b.ini", true},
        {{{"c/Duskmap3.ini", "middle.ini"}, {"c/middle.ini", "../dotfiles/c.ini"}},
         "dotfiles/c.ini",
         true},
        {{{"d/Duskmap3.ini", "../dotfiles/new/d.ini"}}, "dotfiles/new/d.ini", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const fs::path target = dir / c.target;
        if (c.targetExists) {
            test::WriteFile(target, "[frmDuskmapMain]\r\nlanguage=fr\r\n");
            // The target is set to owner read and write so the save can be checked for keeping
            // those permissions.
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        }
        for (const auto& [name, to] : c.links) {
            fs::create_directories((dir / name).parent_path());
            // create_symlink stores the target text as given; a relative one is resolved from the
            // link's own folder.
            fs::create_symlink(to, dir / name);
        }
        const fs::path path = dir / c.links.front().first;
        // The write goes through the first link of the chain.
        TIniFile(path.string()).WriteString("frmDuskmapMain", "language", "de");
        // Every link is still a link with its text unchanged, and only the final target gets the
        // new content.
        for (const auto& [name, to] : c.links) {
            ASSERT_TRUE(fs::is_symlink(dir / name)) << name;
            EXPECT_EQ(fs::read_symlink(dir / name).string(), to);
        }
        // The target is a regular file and has not been replaced by a link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(TIniFile(target.string()).ReadString("frmDuskmapMain", "language", ""), "de");
        if (c.targetExists) {
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        // Nothing is left beside the link or the target.
        EXPECT_EQ(names(path.parent_path()).size(), c.links.size());
    }
}

// A link planted where the temporary would be written is never followed: not one of the name
// an earlier version used, and not one that another user plants in a shared folder.
TEST(IniFile, APlantedLinkIsNeverFollowed) {
    test::TempDir dir;
    const fs::path victim = dir / "victim";
    test::WriteFile(victim, "precious\n");
    const fs::path own = dir / "own";
    fs::create_directories(own);
    // A link under the name Duskmap3.ini.tmp points at the victim file; the save must write
    // neither through it nor over it.
    fs::create_symlink(victim, own / "Duskmap3.ini.tmp");
    TIniFile((own / "Duskmap3.ini").string()).WriteString("frmDuskmapMain", "language", "de");
    EXPECT_EQ(test::ReadFile(victim), "precious\n");
    EXPECT_TRUE(fs::is_symlink(own / "Duskmap3.ini.tmp"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(own / "Duskmap3.ini")));
    // Only the settings file and the untouched link are left in the folder.
    EXPECT_EQ(names(own), std::vector<std::string>({"Duskmap3.ini", "Duskmap3.ini.tmp"}));

    // A folder everybody may write in, as /tmp; the link is the other user's.
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    // Everyone may write in this folder, and the sticky bit stops users from removing entries they
    // do not own.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(::symlink(victim.c_str(), (shared / "Duskmap3.ini.tmp").c_str()), 0);
    // The link now has another owner, so under the sticky bit the running user can neither remove
    // it nor replace it.
    ASSERT_EQ(::lchown((shared / "Duskmap3.ini.tmp").c_str(), 65534, 65534), 0);
    TIniFile ini((shared / "Duskmap3.ini").string());
    // The save must still succeed while that link stays in place, and the victim must stay
    // unchanged.
    EXPECT_NO_THROW(ini.WriteString("frmDuskmapMain", "language", "de"));
    EXPECT_EQ(test::ReadFile(victim), "precious\n");
    EXPECT_EQ(
        TIniFile((shared / "Duskmap3.ini").string()).ReadString("frmDuskmapMain", "language", ""),
        "de");
}

} // namespace
} // namespace duskmap
