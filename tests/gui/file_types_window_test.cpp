// SPDX-License-Identifier: MIT
// Linux file types and folder scans in the window: versioned libraries, the attribute and
// percentage columns of a folder walk, the free-space action.
#include <filesystem>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <gtest/gtest.h>

#include "gui/drive_bar.h"
#include "gui/file_type_table.h"
#include "gui/file_view.h"
#include "scan_helpers.h"
#include "views/qt/file_list_model.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

// The table of a real folder shows one ".so" row for every library, described as what ".so"
// is, never as the types named by version numbers.
TEST(FileTypeTable, VersionedLibrariesAreOneSoRow) {
    // Each test gets its own temporary folder, so the scan below sees only the files written here.
    test::TempDir dir;
    // Three of the four library names end in version numbers (".13", ".6", ".6.0.30"); each is
    // 1000 bytes, and all of them are expected to share the single ".so" row.
    for (const char* name : {"libfoo.so.13", "libc.so.6", "libstdc++.so.6.0.30", "foo.so"})
        test::WriteFile(dir / "lib" / name, std::string(1000, 'x'));
    // A one-byte manual page gives the table its second extension, ".1".
    test::WriteFile(dir / "man" / "ls.1", "x");
    auto scan = test::ScanAndTotal(dir.str());
    TFileTypeStats stats;
    stats.UpdateFileTypeStats(*scan, nullptr);
    std::set<std::string> asked;
    // The callback records every upper-case extension it is asked to describe; the final check
    // proves it was asked for ".SO" and ".1" only, never for a version suffix such as ".13" or
    // ".6".
    TFileAssociationDetails details([&asked](const std::string& upper) {
        asked.insert(upper);
        return upper == ".SO" ? std::string("Shared library") : std::string("Manual page");
    });
    TTreemapColors colors;
    TFileTypeTable table;
    // 4001 matches the bytes written here: four libraries of 1000 bytes plus the one-byte manual
    // page.
    table.Fill(stats, colors, details, 4001, {});
    // Exactly two rows: the four libraries collapse into ".so", and ".1" stays on its own.
    ASSERT_EQ(table.rowCount(), 2);
    // The ".so" row, holding 4000 of the bytes, is expected ahead of the one-byte ".1" row.
    EXPECT_EQ(table.ExtensionAt(0), ".so");
    EXPECT_EQ(table.item(0, TFileTypeTable::colType)->text(), "Shared library");
    EXPECT_EQ(table.ExtensionAt(1), ".1");
    EXPECT_EQ(asked, std::set<std::string>({".SO", ".1"}));
}

// A folder walk shows the Linux meaning of its attributes and says what its percentages are of;
// a CSV file keeps the letters it carries.
TEST_F(MainWindow, AFolderScanShowsWhatItsColumnsMean) {
    const auto four = dir / "data" / "four";
    // Each entry below stands for one attribute letter in kLetters: a dot-file for H, a 0444 file
    // for R, a symlink for L and a FIFO for S.
    test::WriteFile(four / ".hidden", "h");
    test::WriteFile(four / "locked", "r");
    ::chmod((four / "locked").c_str(), 0444);
    std::filesystem::create_symlink("f1.txt", four / "link");
    // A failed mkfifo would leave no "pipe" row, so the test stops here instead of failing later
    // with a confusing map comparison.
    ASSERT_EQ(::mkfifo((four / "pipe").c_str(), 0644), 0);
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    TTreeModel* tree = window.Model();
    const QModelIndex folder = find(tree->index(0, 0), "four");
    ASSERT_TRUE(folder.isValid());
    // A plain file such as "f1.txt" is expected to show an empty attribute string.
    const std::map<QString, QString> kLetters = {
        {"f1.txt", ""}, {".hidden", "H"}, {"locked", "R"}, {"link", "L"}, {"pipe", "S"}};
    // The folder's files are below its files-group row.
    std::map<QString, QString> shown;
    // A stack-based depth-first walk: rows named in kLetters are recorded, and any other row with
    // children is opened, which reaches files nested under group rows at any depth.
    std::vector<QModelIndex> open = {folder};
    while (!open.empty()) {
        const QModelIndex parent = open.back();
        open.pop_back();
        for (int r = 0; r < tree->rowCount(parent); ++r) {
            const QModelIndex row = tree->index(r, 0, parent);
            if (kLetters.contains(row.data().toString()))
                shown[row.data().toString()] = row.siblingAtColumn(colAttributes).data().toString();
            else if (tree->hasChildren(row))
                open.push_back(row);
        }
    }
    EXPECT_EQ(shown, kLetters);
    // For a folder scan the attributes header carries a tooltip that explains the letters, checked
    // here by the "L:" entry.
    EXPECT_TRUE(
        tree->headerData(colAttributes, Qt::Horizontal, Qt::ToolTipRole).toString().contains("L:"));

    window.Files()->LoadFileList();
    TFileListModel* list = window.Files()->Model();
    // The file list loads asynchronously, so the test polls until rows appear instead of reading
    // the model at once.
    ASSERT_TRUE(WaitFor([list] { return list->rowCount() > 0; }));
    std::map<QString, QString> listed;
    for (int r = 0; r < list->rowCount(); ++r) {
        // The name column may hold a full path; QFileInfo::fileName keeps only its last component,
        // so it can be looked up in kLetters.
        const QString name = QFileInfo(list->index(r, fcolName).data().toString()).fileName();
        if (kLetters.contains(name))
            listed[name] = list->index(r, fcolAttributes).data().toString();
    }
    EXPECT_EQ(listed, kLetters);
    // For a folder scan the percentages are of the folder, and the tooltip names the scanned
    // folder's path.
    EXPECT_EQ(list->headerData(fcolPercent, Qt::Horizontal, Qt::DisplayRole), "Percent of Folder");
    EXPECT_TRUE(
        list->headerData(fcolPercent, Qt::Horizontal, Qt::ToolTipRole).toString().contains(data()));

    const auto csv = dir / "scan.csv";
    // The attribute values are numeric: 16 on the root row and 33 on "a.txt"; 33 is 32 + 1, which
    // the expected "RA" shows as archive plus read-only.
    test::WriteFile(csv, "File Name,Size,Allocated,Modified,Attributes,Files,Folders\r\n"
                         "\"C:\\\",10,4096,2024/01/31 17:45:02,16,1,0\r\n"
                         "\"C:\\a.txt\",10,4096,2024/01/31 17:45:02,33,0,0\r\n");
    ASSERT_TRUE(window.ScanSource(DT_CSVFILE, QString::fromStdString(csv.string())));
    const QModelIndex file = find(window.Model()->index(0, 0), "a.txt");
    ASSERT_TRUE(file.isValid());
    EXPECT_EQ(file.siblingAtColumn(colAttributes).data().toString(), "RA");
    // CSV letters get no Linux explanation, so the header tooltip is expected to be empty.
    EXPECT_TRUE(window.Model()
                    ->headerData(colAttributes, Qt::Horizontal, Qt::ToolTipRole)
                    .toString()
                    .isEmpty());
    // After the CSV scan the same percent column is labelled as a share of the drive instead.
    EXPECT_EQ(window.Files()->Model()->headerData(fcolPercent, Qt::Horizontal, Qt::DisplayRole),
              "Percent of Drive");
}

// Free space is offered for a drive only; for the other sources the action is off, says why,
// and keeps its check for the next drive.
TEST_F(MainWindow, FreeSpaceIsOfferedOnlyForADrive) {
    QAction* action = window.Action("actShowFreeSpace");
    // The action is checked before any source is chosen, so the test can see whether the check
    // survives while the action is disabled.
    action->setChecked(true);
    for (const TDriveKind kind : {DT_FOLDER, DT_CSVFILE, DT_MFTFILE}) {
        window.DriveBar()->SelectKind(kind);
        window.UpdateStatusPanel();
        EXPECT_FALSE(action->isEnabled()) << kind;
        // A disabled action must still carry a tooltip that gives the reason.
        EXPECT_FALSE(action->toolTip().isEmpty()) << kind;
    }
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    EXPECT_FALSE(action->isEnabled());
    EXPECT_TRUE(action->isChecked());
    bool tipsShown = false;
    // The result is the value of the last menu that holds the action; that menu must show
    // tooltips, or the reason could not be seen there.
    for (QObject* o : action->associatedObjects()) {
        if (auto* menu = qobject_cast<QMenu*>(o)) tipsShown = menu->toolTipsVisible();
    }
    EXPECT_TRUE(tipsShown);

    // Mounting needs root, so everything from here on runs only as root.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a drive needs root";
    const auto mountPoint = dir / "mnt";
    std::filesystem::create_directory(mountPoint);
    // A private 1 MB tmpfs gives a real drive that the test controls; if the mount fails the test
    // is skipped rather than failed.
    if (::mount("duskmaptest", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount tmpfs here";
    test::WriteFile(mountPoint / "file", std::string(5000, 'm'));
    const QString path = QString::fromStdString(mountPoint.string());
    // The drive bar may notice the new mount point only after a while, so selecting it is retried
    // until it succeeds.
    const bool listed = WaitFor([&] { return window.DriveBar()->SelectMountPoint(path); });
    bool scanned = false, enabled = false, tipEmpty = false;
    if (listed) {
        scanned = window.ScanSource(DT_DRIVE, path);
        enabled = action->isEnabled();
        // A tooltip equal to the action text without its '&' means no reason for disabling is
        // shown.
        tipEmpty = action->toolTip() == action->text().remove('&');
    }
    // Results are cleared and the tmpfs is unmounted before any assertion, because a failing
    // ASSERT returns at once and would otherwise leave the mount in place.
    window.ClearResults();
    ::umount(mountPoint.c_str());
    ASSERT_TRUE(listed && scanned);
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(tipEmpty);
}

// Groups a user saved stay as saved, an emptied one too; only a settings file without groups
// takes the new defaults.
TEST(ColourGroupSettings, SavedGroupsStayAndOnlyTheDefaultsChange) {
    test::TempDir dir;
    // There are thirteen groups; the last two are empty strings.
    const TTM_FILEEXTENSIONS saved = {
        "mp3,ogg,wav,wma", "mkv,mp4", "bmp,gif",     "7z,zip",   "exe", "dll", "sys",
        "txt,log",         "vdi,vhd", "iso,nrg,bin", "doc,docx", "",    ""};
    std::string text = "[frmDuskmapMain]\r\n";
    // Only the first twelve groups are written, the twelfth as an empty value; the thirteenth,
    // never written, is still expected to come back empty.
    for (size_t i = 0; i < 12; ++i)
        text += "tmfileextensions" + std::to_string(i + 1) + "=" + saved[i] + "\r\n";
    test::WriteFile(dir / "saved.ini", text);
    // A settings file that has a colour but no group keys at all.
    test::WriteFile(dir / "none.ini", "[frmDuskmapMain]\r\ncolor0=255\r\n");
    // Each window is shown and its events are run, so it reads its settings file before the
    // colours are checked.
    const auto open = [&dir](const char* file) {
        auto window = std::make_unique<TfrmDuskmapMain>(nullptr, (dir / file).string());
        window->show();
        QCoreApplication::processEvents();
        return window;
    };
    // The temporary window is destroyed at the end of this statement, before the second one opens.
    EXPECT_EQ(open("saved.ini")->Colors().tm_fileextensions, saved);
    auto window = open("none.ini");
    EXPECT_EQ(window->Colors().tm_fileextensions, DefaultExtensionGroups());
    // With colouring by type rather than size and the colours rebuilt, a versioned library name is
    // expected to fall into slot 4 of the default groups.
    window->Colors().bColorBySize = false;
    window->Colors().RebuildExtensionColors();
    EXPECT_EQ(window->Colors().GetFileColorSlot("libc.so.6"), 4u);
}

} // namespace
} // namespace duskmap
