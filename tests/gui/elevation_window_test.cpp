// The window's side of elevation: the warning strip, and the MFT read through the helper with a
// stand-in for pkexec (polkit needs a desktop session), which runs the helper as root does.
#include <unistd.h>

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

namespace fs = std::filesystem;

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

// A loop device over an image file, detached at the end.
class LoopDevice {
  public:
    explicit LoopDevice(const std::string& image) {
        const auto attach = test::RunProcess("/sbin/losetup", {"-f", "--show", "-r", image});
        if (attach.exitCode == 0) device_ = attach.out.substr(0, attach.out.find('\n'));
    }
    ~LoopDevice() {
        if (!device_.empty()) test::RunProcess("/sbin/losetup", {"-d", device_});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& device() const { return device_; }

  private:
    std::string device_;
};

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
