// SPDX-License-Identifier: MIT
// The window's side of elevation: the warning strip, the MFT read through the helper with a
// stand-in for pkexec (polkit needs a desktop session), and the window as a user who may not
// read a mounted NTFS drive's device.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "engine/ntfs_files.h"
#include "gui/mft_helper_run.h"
#include "gui/warning_panel.h"
#include "loop_device.h"
#include "ntfs_fixture.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// "Don't show this again" takes the whole strip away, rather than leaving its restart button
// stretched across the window; the helper stays in the Options menu.
TEST_F(MainWindow, DontShowAgainHidesTheWholeStrip) {
    TWarningPanel* panel = window.WarningPanel();
    ASSERT_TRUE(panel);
    panel->show();
    auto* text = panel->findChild<QLabel*>("lblWarning");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isVisible());
    EXPECT_TRUE(panel->RestartButton()->isVisible());
    panel->DontShowAgain()->click();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->RestartButton()->isVisible());
    EXPECT_FALSE(panel->DontShowAgain()->isVisible());

    QAction* runAsAdmin = window.Action("actRunAsAdmin");
    ASSERT_TRUE(runAsAdmin);
    QString menu;
    for (QAction* top : window.menuBar()->actions()) {
        if (top->menu() && top->menu()->actions().contains(runAsAdmin)) menu = top->text();
    }
    EXPECT_EQ(menu.remove('&'), "Options");
}

using test::LoopDevice;

// The environment variable name set to value for the test's length.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name)) {
        had_ = qEnvironmentVariableIsSet(name);
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    QByteArray old_;
    bool had_ = false;
};

// The *.mft files in folder.
QStringList dumpsIn(const fs::path& folder) {
    return QDir(QString::fromStdString(folder.string()))
        .entryList({"*.mft"}, QDir::Files, QDir::NoSort);
}

class HelperRun : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteFile(dir / "bin" / "pkexec", "#!/bin/sh\n" + std::string(script()));
        fs::permissions(dir / "bin" / "pkexec", fs::perms::owner_all);
    }
    // pkexec runs its program as root with PKEXEC_UID naming the caller.
    virtual const char* script() const { return "PKEXEC_UID=$(id -u) exec \"$@\"\n"; }
    test::TempDir dir;
    ScopedEnv path_{"PATH", QByteArray((dir / "bin").c_str()) + ":" + qgetenv("PATH")};
    ScopedEnv cache_{"XDG_CACHE_HOME", QByteArray((dir / "cache").c_str())};
};

TEST_F(HelperRun, DumpOfTheDeviceIsScannedLikeAnyDump) {
    if (::geteuid() != 0) GTEST_SKIP() << "the stand-in runs the helper as the caller";
    const std::string image = test::UnpackNtfsFixture(dir.path(), "features");
    ASSERT_FALSE(image.empty());
    const LoopDevice loop(image);
    if (loop.device().empty()) GTEST_SKIP() << "no loop device";
    QString error;
    const QString dump =
        ReadMftThroughHelper(QString::fromStdString(loop.device()), error, DUSKMAP_HELPER_BINARY);
    ASSERT_FALSE(dump.isEmpty()) << error.toStdString();
    // One folder for every dump, the one the README names.
    EXPECT_EQ(QFileInfo(dump).absolutePath(),
              QString::fromStdString((dir / "cache" / "duskmap").string()));
    auto scan = TNTFS_FILES::Create(dump.toStdString());
    scan->ProcessMFTRecords(true);
    EXPECT_FALSE(scan->WasError) << scan->ErrorMEssage;
    EXPECT_GT(scan->FFileList.size(), 20u);
    EXPECT_FALSE(QFileInfo(dump).permissions() & (QFile::ReadOther | QFile::ReadGroup));
}

TEST_F(HelperRun, RefusalIsReportedAndLeavesNoFile) {
    const std::string zeros = (dir / "zeros.img").string();
    test::WriteFile(zeros, std::string(1 << 16, '\0'));
    QString error;
    EXPECT_TRUE(ReadMftThroughHelper(QString::fromStdString(zeros), error, DUSKMAP_HELPER_BINARY)
                    .isEmpty());
    EXPECT_TRUE(error.contains("is not an NTFS volume on a block device")) << error.toStdString();
    EXPECT_TRUE(dumpsIn(dir / "cache" / "duskmap").isEmpty());
}

// Without a polkit agent pkexec cannot ask for the password: the window, still open, says why in
// pkexec's own words.
class HelperWithoutAgent : public HelperRun {
    const char* script() const override {
        return "echo 'Error executing command as another user: No authentication agent "
               "found.' >&2\nexit 127\n";
    }
};

TEST_F(HelperWithoutAgent, TheReasonIsSaid) {
    QString error;
    EXPECT_TRUE(ReadMftThroughHelper("/dev/sda1", error, DUSKMAP_HELPER_BINARY).isEmpty());
    EXPECT_TRUE(error.contains("No authentication agent found")) << error.toStdString();
    EXPECT_TRUE(dumpsIn(dir / "cache" / "duskmap").isEmpty());
}

class HelperDeclined : public HelperRun {
    const char* script() const override { return "exit 126\n"; }
};

TEST_F(HelperDeclined, CancelledPasswordPromptIsNoError) {
    QString error = "unset";
    EXPECT_TRUE(ReadMftThroughHelper("/dev/sda1", error, DUSKMAP_HELPER_BINARY).isEmpty());
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
}

constexpr uid_t kNobody = 65534;

// The test process as the user nobody, with root kept as its saved id to come back to: what
// it opens, lists and starts, it does as that user (a setuid pkexec still runs as root).
class AsNobody {
  public:
    AsNobody() {
        groups_.resize(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
        ok_ = ::getgroups(static_cast<int>(groups_.size()), groups_.data()) >= 0 &&
              ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, 0) == 0 &&
              ::setresuid(kNobody, kNobody, 0) == 0;
    }
    ~AsNobody() {
        if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0 ||
            ::setgroups(groups_.size(), groups_.data()) != 0)
            std::abort(); // the rest of the suite would run as nobody
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;
    bool ok() const { return ok_; }

  private:
    std::vector<gid_t> groups_;
    bool ok_ = false;
};

// An NTFS image mounted through ntfs-3g from a loop device that only root may read, a pkexec
// that runs the helper as root, and a cache folder of nobody's.
class UnreadableNtfsDrive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounts a volume and installs a setuid pkexec";
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
        image = test::UnpackNtfsFixture(dir.path(), "features");
        ASSERT_FALSE(image.empty());
        loop = std::make_unique<LoopDevice>(image);
        if (loop->device().empty()) GTEST_SKIP() << "no loop device";
        fs::create_directory(mountPoint);
        if (test::RunProcess("/usr/bin/ntfs-3g", {"-o", "ro", loop->device(), mountPoint.string()})
                .exitCode != 0)
            GTEST_SKIP() << "ntfs-3g cannot mount here";
        mounted = true;
        // Only nobody's group may reach the setuid copy.
        const fs::path bin = dir / "bin";
        fs::create_directory(bin);
        ASSERT_EQ(::chown(bin.c_str(), 0, kNobody), 0);
        fs::permissions(bin, fs::perms::owner_all | fs::perms::group_exec);
        fs::copy_file(FAKE_PKEXEC_BINARY, bin / "pkexec");
        ASSERT_EQ(::chmod((bin / "pkexec").c_str(), 04755), 0);
        fs::create_directories(dir / "cache");
        ASSERT_EQ(::chown((dir / "cache").c_str(), kNobody, kNobody), 0);
        test::WriteFile(dir / "elsewhere" / "file.txt", "text");
        ASSERT_EQ(::chown((dir / "elsewhere").c_str(), kNobody, kNobody), 0);
        ::close(::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    }
    void TearDown() override {
        if (mounted) test::RunProcess("/bin/umount", {mountPoint.string()});
        loop.reset();
    }
    // The command lines pkexec was given.
    QStringList pkexecRuns() const {
        return QString::fromStdString(test::ReadFile(log)).split('\n', Qt::SkipEmptyParts);
    }
    QString root(const TfrmDuskmapMain& window) const {
        return window.Model()->index(0, 0).data().toString();
    }
    // Whether the root row has a child named name.
    bool listed(const TfrmDuskmapMain& window, const QString& name) const {
        const QModelIndex top = window.Model()->index(0, 0);
        for (int r = 0; r < window.Model()->rowCount(top); ++r) {
            if (window.Model()->index(r, 0, top).data().toString() == name) return true;
        }
        return false;
    }
    test::TempDir dir;
    std::string image;
    std::unique_ptr<LoopDevice> loop;
    fs::path mountPoint = dir / "mnt";
    fs::path log = dir / "pkexec.log";
    bool mounted = false;
    ScopedEnv path_{"PATH", QByteArray((dir / "bin").c_str()) + ":" + qgetenv("PATH")};
    ScopedEnv cache_{"XDG_CACHE_HOME", QByteArray((dir / "cache").c_str())};
    ScopedEnv log_{"FAKE_PKEXEC_LOG", QByteArray(log.c_str())};
};

TEST_F(UnreadableNtfsDrive, AlwaysRunAsAdministratorReadsItThroughTheHelper) {
    const QString drive = QString::fromStdString(mountPoint.string());
    const fs::path dumps = dir / "cache" / "duskmap";
    const AsNobody nobody;
    ASSERT_TRUE(nobody.ok());
    ASSERT_NE(::access(loop->device().c_str(), R_OK), 0);
    TBoxCloser closer; // an error would show in a message box
    auto window = std::make_unique<TfrmDuskmapMain>();
    window->SetMftHelper(DUSKMAP_HELPER_BINARY);
    window->show();

    // Without the option the drive is walked folder by folder, as this user sees it.
    window->OpenCommandLineSource(drive);
    EXPECT_EQ(root(*window), drive);
    EXPECT_TRUE(pkexecRuns().isEmpty());

    // With it, the MFT comes through the helper, the tree keeps the drive's own paths, and the
    // dump is gone once read.
    window->Action("actRunAsAdmin")->setChecked(true);
    window->OpenCommandLineSource(drive);
    ASSERT_EQ(pkexecRuns().size(), 1) << pkexecRuns().join('\n').toStdString();
    const QStringList run = pkexecRuns().front().split(' ');
    ASSERT_EQ(run.size(), 3);
    EXPECT_EQ(run[0], DUSKMAP_HELPER_BINARY);
    EXPECT_EQ(run[1], QString::fromStdString(loop->device()));
    EXPECT_EQ(QFileInfo(run[2]).absolutePath(), QString::fromStdString(dumps.string()));
    EXPECT_EQ(root(*window), drive);
    EXPECT_TRUE(listed(*window, "nested"));
    EXPECT_TRUE(closer.texts.isEmpty()) << closer.texts.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(run[2]));
    EXPECT_TRUE(dumpsIn(dumps).isEmpty());

    // Another scan, the restart button with a folder chosen, the option again: the window
    // itself is never handed to pkexec, and no dump is left.
    window->OpenCommandLineSource(QString::fromStdString((dir / "elsewhere").string()));
    window->WarningPanel()->RestartButton()->click();
    EXPECT_EQ(closer.texts.size(), 1) << closer.texts.join('\n').toStdString();
    window->Action("actRunAsAdmin")->trigger();
    window->Action("actRunAsAdmin")->trigger();
    window->close();
    window.reset();
    EXPECT_EQ(pkexecRuns().size(), 1) << pkexecRuns().join('\n').toStdString();
    EXPECT_TRUE(dumpsIn(dumps).isEmpty());
}

TEST_F(UnreadableNtfsDrive, RestartAsAdministratorReadsTheChosenDriveThroughTheHelper) {
    const QString drive = QString::fromStdString(mountPoint.string());
    const AsNobody nobody;
    ASSERT_TRUE(nobody.ok());
    TBoxCloser closer;
    auto window = std::make_unique<TfrmDuskmapMain>();
    window->SetMftHelper(DUSKMAP_HELPER_BINARY);
    window->show();
    window->OpenCommandLineSource(drive);
    ASSERT_TRUE(pkexecRuns().isEmpty());
    window->WarningPanel()->RestartButton()->click();
    ASSERT_EQ(pkexecRuns().size(), 1);
    EXPECT_TRUE(pkexecRuns().front().startsWith(DUSKMAP_HELPER_BINARY));
    EXPECT_EQ(root(*window), drive);
    EXPECT_TRUE(listed(*window, "nested"));
    EXPECT_TRUE(closer.texts.isEmpty()) << closer.texts.join('\n').toStdString();
    // From then on this window reads the drive through the helper, without the option.
    window->OpenCommandLineSource(drive);
    EXPECT_EQ(pkexecRuns().size(), 2);
    window->close();
    window.reset();
    EXPECT_TRUE(dumpsIn(dir / "cache" / "duskmap").isEmpty());
}

} // namespace
} // namespace duskmap
