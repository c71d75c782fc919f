// The window's side of elevation: the warning strip, and the MFT read through the helper with a
// stand-in for pkexec (polkit needs a desktop session), which runs the helper as root does.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include "engine/ntfs_files.h"
#include "gui/mft_helper_run.h"
#include "gui/warning_panel.h"
#include "ntfs_fixture.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

TEST(WarningPanel, DontShowAgainKeepsOnlyTheButton) {
    TWarningPanel panel;
    panel.show();
    auto* text = panel.findChild<QLabel*>("lblWarning");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isVisible());
    panel.DontShowAgain()->click();
    EXPECT_FALSE(text->isVisible());
    EXPECT_FALSE(panel.DontShowAgain()->isVisible());
    EXPECT_TRUE(panel.RestartButton()->isVisible());
    EXPECT_EQ(panel.RestartButton()->text(), "Restart as &Administrator");
}

class HelperRun : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = qgetenv("PATH");
        cache_ = qgetenv("XDG_CACHE_HOME");
        test::WriteFile(dir / "bin" / "pkexec", "#!/bin/sh\n" + std::string(script()));
        std::filesystem::permissions(dir / "bin" / "pkexec", std::filesystem::perms::owner_all);
        qputenv("PATH", QByteArray((dir / "bin").c_str()) + ":" + path_);
        qputenv("XDG_CACHE_HOME", QByteArray((dir / "cache").c_str()));
    }
    void TearDown() override {
        qputenv("PATH", path_);
        if (cache_.isEmpty()) {
            qunsetenv("XDG_CACHE_HOME");
        } else {
            qputenv("XDG_CACHE_HOME", cache_);
        }
    }
    // pkexec runs its program as root with PKEXEC_UID naming the caller.
    virtual const char* script() const { return "PKEXEC_UID=$(id -u) exec \"$@\"\n"; }
    test::TempDir dir;
    QByteArray path_, cache_;
};

TEST_F(HelperRun, DumpOfTheDeviceIsScannedLikeAnyDump) {
    if (::geteuid() != 0) GTEST_SKIP() << "the stand-in runs the helper as the caller";
    const std::string image = test::UnpackNtfsFixture(dir.path(), "features");
    ASSERT_FALSE(image.empty());
    QString error;
    const QString dump =
        ReadMftThroughHelper(QString::fromStdString(image), error, DUSKMAP_HELPER_BINARY);
    ASSERT_FALSE(dump.isEmpty()) << error.toStdString();
    EXPECT_TRUE(dump.startsWith(QString::fromStdString((dir / "cache").string())));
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
    EXPECT_TRUE(error.contains("refused")) << error.toStdString();
    EXPECT_TRUE(QDir(QString::fromStdString((dir / "cache").string()))
                    .entryList({"*.mft"}, QDir::Files, QDir::NoSort)
                    .isEmpty());
}

class HelperDeclined : public HelperRun {
    const char* script() const override { return "exit 126\n"; }
};

TEST_F(HelperDeclined, CancelledPasswordPromptIsNoError) {
    QString error = "unset";
    EXPECT_TRUE(ReadMftThroughHelper("/dev/sda1", error, DUSKMAP_HELPER_BINARY).isEmpty());
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
}

} // namespace
} // namespace duskmap
