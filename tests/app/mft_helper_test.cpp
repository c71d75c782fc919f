// SPDX-License-Identifier: MIT
// The privileged MFT helper, run as pkexec runs it: as root, with PKEXEC_UID naming the caller.
// What it refuses (alike, without opening it), the user it becomes, and the dump it writes.
#include <fcntl.h>
#include <filesystem>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/mft_helper.h"
#include "engine/mft_source.h"
#include "engine/ntfs_files.h"
#include "loop_device.h"
#include "ntfs_fixture.h"
#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

using test::LoopDevice;

// Tells whether a file was opened for reading or writing: a real open ends in a close event,
// a path descriptor (O_PATH) never does.
class OpenWatch {
  public:
    OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool Add(const std::string& path) {
        return ::inotify_add_watch(fd_, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0;
    }
    bool Opened() const {
        alignas(inotify_event) char events[4096];
        return ::read(fd_, events, sizeof events) > 0;
    }

  private:
    int fd_;
};

// The helper as pkexec runs it for caller (PKEXEC_UID), as root.
test::ProcessResult runHelper(const std::vector<std::string>& args,
                              const std::string& caller = std::to_string(kNobody)) {
    return test::RunProcess(DUSKMAP_HELPER_BINARY, args, {"PKEXEC_UID=" + caller});
}

// A fresh NTFS image made by mkntfs and filled through ntfs-3g by the shell commands fill, run in
// the volume's root; empty when it could not be made. Mounted from a loop device, so that the
// unmount waits until the driver has written everything.
std::string makeNtfsImage(const fs::path& folder, const std::string& fill) {
    const std::string image = (folder / "made.img").string();
    const auto made = test::RunProcess(
        "/bin/sh",
        {"-c",
         "set -e; mkdir -p \"$1\"; truncate -s 16M \"$0\"; mkntfs -q -F -f \"$0\" >/dev/null 2>&1;"
         "loop=$(losetup -f --show \"$0\"); trap 'cd /; umount \"$1\"; losetup -d $loop' EXIT;"
         "ntfs-3g -o streams_interface=windows $loop \"$1\"; cd \"$1\"; eval \"$2\"",
         image, (folder / "mnt").string(), fill});
    return made.exitCode == 0 ? image : std::string();
}

class MftHelper : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
        // The caller may pass through the test folder, as through a home folder.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
        mine = dir / "nobody";
        fs::create_directory(mine);
        ASSERT_EQ(::chown(mine.c_str(), kNobody, kNobody), 0);
    }
    test::TempDir dir;
    fs::path mine; // a folder of the caller's
};

TEST_F(MftHelper, RefusesAllButAnNtfsBlockDeviceAlikeWithoutOpeningIt) {
    const std::string image = test::UnpackNtfsFixture(dir.path(), "features");
    ASSERT_FALSE(image.empty());
    test::WriteFile(dir / "zeros.img", std::string(1 << 20, '\0'));
    const LoopDevice ntfs(image), zeros((dir / "zeros.img").string());
    if (ntfs.device().empty() || zeros.device().empty()) GTEST_SKIP() << "no loop devices";
    // Another user's folder that the caller may not look into, with an image in it.
    const fs::path theirs = dir / "theirs";
    fs::create_directory(theirs);
    fs::copy_file(image, theirs / "volume.img");
    ASSERT_EQ(::chown(theirs.c_str(), 1000, 1000), 0);
    fs::permissions(theirs, fs::perms::owner_all);
    // Opening these would block (a FIFO) or reach a driver (a character device).
    const std::string fifo = (dir / "fifo").string(), chr = (dir / "null-device").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::mknod(chr.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    OpenWatch watch;
    ASSERT_TRUE(watch.Add(fifo) && watch.Add(chr));

    const std::string refusal = std::string("duskmap-mft-helper: ") + kMftHelperRefusal + "\n";
    const std::string refused[] = {
        (dir / "missing").string(),
        (theirs / "volume.img").string(),
        (theirs / "none").string(),
        fifo,
        chr,
        "/dev/null",
        image,
        zeros.device(),
        dir.str(),
    };
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        const fs::path out = mine / "out.mft";
        const auto result = runHelper({path, out.string()});
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_EQ(result.err, refusal);
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_FALSE(watch.Opened()) << "the FIFO or the character device was opened";
    // Nobody holds the FIFO's reading end.
    EXPECT_EQ(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK), -1);
    EXPECT_EQ(errno, ENXIO);

    const auto usage = runHelper({"relative.img", (mine / "out.mft").string()});
    EXPECT_EQ(usage.exitCode, 2) << usage.err;
    EXPECT_EQ(runHelper({ntfs.device()}).exitCode, 2);
    const auto accepted = runHelper({ntfs.device(), (mine / "out.mft").string()});
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
}

TEST_F(MftHelper, ReadsAndWritesAsTheCallingUser) {
    const std::string image = test::UnpackNtfsFixture(dir.path(), "features");
    ASSERT_FALSE(image.empty());
    const LoopDevice loop(image);
    if (loop.device().empty()) GTEST_SKIP() << "no loop device";

    const fs::path dump = mine / "dump.mft";
    auto result = runHelper({loop.device(), dump.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    struct stat st {};
    ASSERT_EQ(::stat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto scan = TNTFS_FILES::Create(dump.string());
    scan->ProcessMFTRecords(true);
    EXPECT_FALSE(scan->WasError) << scan->ErrorMEssage;
    EXPECT_GT(scan->FFileList.size(), 20u);

    // Root may write into this folder, the caller may not: the write fails, so it is the
    // caller's. An existing output is never replaced.
    const fs::path roots = dir / "roots";
    fs::create_directory(roots);
    fs::permissions(roots, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    struct Case {
        std::vector<std::string> args;
        std::string caller;
        int code;
        const char* said;
    };
    const Case cases[] = {
        {{loop.device(), (roots / "dump.mft").string()}, "65534", 1, "Permission denied"},
        {{loop.device(), dump.string()}, "65534", 1, "File exists"},
        {{loop.device(), (mine / "other.mft").string()}, "4242420", 1, "user database"},
        {{loop.device(), (mine / "other.mft").string()}, "65534x", 2, "PKEXEC_UID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        result = runHelper(c.args, c.caller);
        EXPECT_EQ(result.exitCode, c.code);
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(roots / "dump.mft"));
    EXPECT_FALSE(fs::exists(mine / "other.mft"));
    EXPECT_EQ(fs::file_size(dump), static_cast<uintmax_t>(st.st_size));
}

// Whether text occurs anywhere in the file's bytes.
bool holds(const fs::path& file, const std::string& text) {
    return test::ReadFile(file).find(text) != std::string::npos;
}

TEST_F(MftHelper, DumpHoldsNamesSizesAndTimesButNoContents) {
    const std::string small = "SECRET-OF-A-SMALL-FILE-7c1e", stream = "SECRET-OF-A-STREAM-4b9a",
                      gone = "SECRET-OF-A-DELETED-FILE-91d3";
    const std::string image =
        makeNtfsImage(dir.path(), "printf '%s' " + small +
                                      " > secret.txt; mkdir -p folder/sub;"
                                      "printf tiny > folder/sub/tiny.txt;"
                                      "head -c 100000 /dev/zero | tr '\\0' n > folder/big.bin;"
                                      "printf main > streams.txt; printf '%s' " +
                                      stream +
                                      " > streams.txt:hidden;"
                                      "printf '%s' " +
                                      gone + " > deleted.txt; rm deleted.txt");
    if (image.empty()) GTEST_SKIP() << "mkntfs or ntfs-3g not usable";
    // The volume's own MFT holds all three: a plain copy of it would hand them out.
    const fs::path raw = dir / "raw.mft";
    {
        auto volume = TMftSource::Open(image);
        const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        volume->SaveFileToStream(volume->MFTRecord(), fd, true, 'C', nullptr);
        ::close(fd);
    }
    ASSERT_TRUE(holds(raw, small) && holds(raw, stream) && holds(raw, gone));

    const LoopDevice loop(image);
    if (loop.device().empty()) GTEST_SKIP() << "no loop device";
    const fs::path dump = mine / "volume.mft";
    const auto result = runHelper({loop.device(), dump.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(holds(dump, small));
    EXPECT_FALSE(holds(dump, stream));
    EXPECT_FALSE(holds(dump, gone));

    // Everything a scan lists is still there, byte for byte: names, sizes, dates, attributes.
    const auto exported = [&](const std::string& source, const std::string& name) {
        const fs::path csv = dir / name;
        const auto run = test::RunProcess(DUSKMAP_BINARY, {"--export=" + csv.string(), source},
                                          {"XDG_CONFIG_HOME=" + dir.str(), "DISPLAY="});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return test::ReadFile(csv);
    };
    const std::string fromImage = exported(image, "image.csv");
    EXPECT_NE(fromImage.find("secret.txt"), std::string::npos);
    EXPECT_NE(fromImage.find("big.bin"), std::string::npos);
    EXPECT_EQ(exported(dump.string(), "dump.csv"), fromImage);
}

} // namespace
} // namespace duskmap
