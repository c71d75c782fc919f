// The privileged MFT helper: what it refuses, and the dump it writes when run as root on a loop
// device, as pkexec would run it.
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/mft_helper.h"
#include "engine/ntfs_files.h"
#include "ntfs_fixture.h"
#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

class MftHelper : public ::testing::Test {
  protected:
    void SetUp() override {
        image = test::UnpackNtfsFixture(dir.path(), "features");
        ASSERT_FALSE(image.empty());
    }
    // The output file, created like the window creates it.
    int output(const char* name) {
        const int fd = ::open((dir / name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        fds.push_back(fd);
        return fd;
    }
    void TearDown() override {
        for (int fd : fds)
            ::close(fd);
    }
    // The helper program run directly, its standard output into file; returns its exit code.
    test::ProcessResult runHelper(std::vector<std::string> prefix, const std::string& device,
                                  const std::string& file) {
        prefix.insert(prefix.end(), {"/bin/sh", "-c", "exec \"$0\" \"$1\" > \"$2\"",
                                     DUSKMAP_HELPER_BINARY, device, file});
        const std::string program = prefix.front();
        prefix.erase(prefix.begin());
        return test::RunProcess(program, prefix, {"PKEXEC_UID="});
    }
    test::TempDir dir;
    std::string image;
    std::vector<int> fds;
};

TEST_F(MftHelper, RefusesWhatItShouldNotRead) {
    const std::string zeros = (dir / "zeros.img").string();
    test::WriteFile(zeros, std::string(1 << 20, '\0'));
    struct Case {
        std::vector<std::string> args;
        unsigned caller;
        int code;
        const char* why;
    };
    const Case cases[] = {
        {{}, 0, 2, "usage"},
        {{image, image}, 0, 2, "usage"},
        {{"relative.img"}, 0, 2, "usage"},
        {{zeros}, 0, 3, "holds no NTFS volume"},
        {{"/dev/null"}, 0, 3, "not a block device"},
        {{image}, 1000, 3, "not a regular file of the calling user"}, // output is root's
        {{(dir / "missing").string()}, 0, 1, "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string message;
        EXPECT_EQ(RunMftHelper(c.args, c.caller, output("out.mft"), message), c.code);
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
    }
    // An image file is for root only: another user's own output does not make it readable.
    const int mine = output("user.mft");
    ASSERT_EQ(::fchown(mine, 1000, 1000), 0);
    std::string message;
    EXPECT_EQ(RunMftHelper({image}, 1000, mine, message), 3);
    EXPECT_NE(message.find("not a block device"), std::string::npos) << message;
    // The output must be a regular file: a pipe is refused before anything is read.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    EXPECT_EQ(RunMftHelper({image}, 0, pipeFds[1], message), 3);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST_F(MftHelper, WritesTheDumpOfAnImageForRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    std::string message;
    ASSERT_EQ(RunMftHelper({image}, 0, output("image.mft"), message), 0) << message;
    auto scan = TNTFS_FILES::Create((dir / "image.mft").string());
    scan->ProcessMFTRecords(true);
    ASSERT_FALSE(scan->WasError) << scan->ErrorMEssage;
    auto direct = TNTFS_FILES::Create(image);
    direct->ProcessMFTRecords(true);
    EXPECT_EQ(scan->FFileList.size(), direct->FFileList.size());
    EXPECT_GT(scan->FFileList.size(), 20u);
}

TEST_F(MftHelper, LoopDeviceAsRootAndAsAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const auto attach = test::RunProcess("/sbin/losetup", {"-f", "--show", "-r", image});
    if (attach.exitCode != 0) GTEST_SKIP() << "no loop device: " << attach.err;
    const std::string device = attach.out.substr(0, attach.out.find('\n'));
    struct Detach {
        std::string device;
        ~Detach() { test::RunProcess("/sbin/losetup", {"-d", device}); }
    } detach{device};

    const std::string dump = (dir / "loop.mft").string();
    auto result = runHelper({}, device, dump);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto scan = TNTFS_FILES::Create(dump);
    scan->ProcessMFTRecords(true);
    EXPECT_FALSE(scan->WasError) << scan->ErrorMEssage;
    EXPECT_GT(scan->FFileList.size(), 20u);

    // Without the helper's rights the device does not open, and nothing is written.
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string theirs = (dir / "nobody.mft").string();
    result = runHelper({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                       device, theirs);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
    EXPECT_EQ(std::filesystem::file_size(theirs), 0u);
}

} // namespace
} // namespace duskmap
