// Deleting and trashing real folders: only what was named goes, links are never followed, the
// trash can give everything back.
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/file_removal.h"
#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DeletePermanently, RemovesTheTreeButNeverWhatLinksPointTo) {
    test::TempDir dir;
    test::WriteFile(dir / "outside" / "keep.txt", "precious");
    test::WriteFile(dir / "victim" / "a" / "b" / "file", "x");
    test::WriteFile(dir / "victim" / std::string("not utf8 \xff\xfe name"), "y");
    test::WriteFile(dir / "victim" / "line\nbreak", "z");
    fs::create_directory_symlink(dir / "outside", dir / "victim" / "a" / "link-to-outside");
    fs::create_symlink(dir / "outside" / "keep.txt", dir / "victim" / "file-link");
    TRemovalProgress progress;
    const auto failures = DeletePermanently((dir / "victim").string(), &progress);
    EXPECT_TRUE(failures.empty()) << failures.front().path << ": " << failures.front().reason;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "victim")));
    EXPECT_EQ(test::ReadFile(dir / "outside" / "keep.txt"), "precious");
    EXPECT_EQ(progress.items.load(), 8u); // victim, a, b; three files; two links
}

TEST(DeletePermanently, ALinkNamedItselfIsRemovedAloneAndTheDepthIsUnbounded) {
    test::TempDir dir;
    test::WriteFile(dir / "target" / "keep", "k");
    fs::create_directory_symlink(dir / "target", dir / "link");
    EXPECT_TRUE(DeletePermanently((dir / "link").string()).empty());
    EXPECT_TRUE(fs::exists(dir / "target" / "keep"));
    // Deeper than the descriptors a process may hold open at once.
    fs::path deep = dir / "deep";
    std::string relative;
    for (int i = 0; i < 1500; ++i)
        relative += "d/";
    ASSERT_EQ(::system(("mkdir -p '" + (deep / relative).string() + "'").c_str()), 0);
    test::WriteFile(deep / relative / "bottom", "b");
    EXPECT_TRUE(DeletePermanently(deep.string()).empty());
    EXPECT_FALSE(fs::exists(deep));
}

TEST(DeletePermanently, LeavesAnotherMountedFilesystemAloneAndSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    test::TempDir dir;
    fs::create_directories(dir / "tree" / "mnt");
    test::WriteFile(dir / "tree" / "plain", "p");
    if (::mount("duskmaptest", (dir / "tree" / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount tmpfs here";
    test::WriteFile(dir / "tree" / "mnt" / "other-fs", "o");
    const auto failures = DeletePermanently((dir / "tree").string());
    const bool kept = fs::exists(dir / "tree" / "mnt" / "other-fs");
    ::umount((dir / "tree" / "mnt").c_str());
    EXPECT_TRUE(kept);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, (dir / "tree" / "mnt").string());
    EXPECT_FALSE(fs::exists(dir / "tree" / "plain"));
}

TEST(DeletePermanently, AMountPointAndABindMountBelowAreLeftWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    test::TempDir dir;
    fs::create_directories(dir / "usb");
    if (::mount("duskmaptest", (dir / "usb").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount tmpfs here";
    test::WriteFile(dir / "usb" / "precious", "p");
    // The mount point itself, chosen for deletion: nothing of the mounted filesystem goes.
    const auto onTop = DeletePermanently((dir / "usb").string());
    const bool keptOnTop = fs::exists(dir / "usb" / "precious");
    ::umount((dir / "usb").c_str());
    EXPECT_TRUE(keptOnTop);
    ASSERT_EQ(onTop.size(), 1u);
    EXPECT_NE(onTop[0].reason.find("mounted"), std::string::npos);

    // A folder of the same filesystem bound below the one deleted.
    test::WriteFile(dir / "outside" / "keep" / "file", "k");
    fs::create_directories(dir / "scan" / "sub" / "bound");
    test::WriteFile(dir / "scan" / "sub" / "other", "o");
    if (::mount((dir / "outside").c_str(), (dir / "scan" / "sub" / "bound").c_str(), nullptr,
                MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here";
    const auto below = DeletePermanently((dir / "scan" / "sub").string());
    ::umount((dir / "scan" / "sub" / "bound").c_str());
    EXPECT_EQ(test::ReadFile(dir / "outside" / "keep" / "file"), "k");
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].path, (dir / "scan" / "sub" / "bound").string());
    EXPECT_FALSE(fs::exists(dir / "scan" / "sub" / "other"));
}

TEST(DeletePermanently, AsAnotherUserADeepFailureIsReportedOnceAndTheWalkEnds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    std::string relative;
    for (int i = 0; i < 150; ++i)
        relative += "d/";
    ASSERT_EQ(::system(("mkdir -p '" + (dir / "deep" / relative).string() + "'").c_str()), 0);
    test::WriteFile(dir / "deep" / relative / "stuck" / "file", "s");
    test::WriteFile(dir / "deep" / "free", "f");
    ASSERT_EQ(::system(("chown -R 65534:65534 '" + (dir / "deep").string() + "'").c_str()), 0);
    // Read-only for its owner: its file cannot be removed.
    ASSERT_EQ(::chmod((dir / "deep" / relative / "stuck").c_str(), 0555), 0);
    const auto result = test::RunProcess("/usr/bin/setpriv",
                                         {"--reuid=65534", "--regid=65534", "--clear-groups",
                                          DUSKMAP_REMOVE_TOOL, "delete", (dir / "deep").string()});
    ::chmod((dir / "deep" / relative / "stuck").c_str(), 0755);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    size_t reports = 0;
    for (size_t at = 0; (at = result.out.find('\n', at)) != std::string::npos; ++at)
        ++reports;
    EXPECT_EQ(reports, 1u) << result.out.substr(0, 2000);
    EXPECT_NE(result.out.find("stuck/file: Permission denied"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "deep" / "free"));
}

TEST(DeletePermanently, AsAnotherUserWhatCannotGoIsReportedAndTheRestGoes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    test::WriteFile(dir / "mixed" / "locked" / "stuck", "s");
    test::WriteFile(dir / "mixed" / "free", "f");
    ASSERT_EQ(::system(("chown -R 65534:65534 '" + (dir / "mixed").string() + "'").c_str()), 0);
    ASSERT_EQ(::chown((dir / "mixed" / "locked").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((dir / "mixed" / "locked").c_str(), 0755), 0);
    // The folder's owner may remove what lies in it, but not empty root's folder inside it.
    const auto result = test::RunProcess("/usr/bin/setpriv",
                                         {"--reuid=65534", "--regid=65534", "--clear-groups",
                                          DUSKMAP_REMOVE_TOOL, "delete", (dir / "mixed").string()});
    EXPECT_NE(result.out.find("stuck"), std::string::npos) << result.out << result.err;
    EXPECT_TRUE(fs::exists(dir / "mixed" / "locked" / "stuck"));
    EXPECT_FALSE(fs::exists(dir / "mixed" / "free"));
}

TEST(MoveToTrash, TheDesktopsTrashShowsItAndItCanBeRestored) {
    test::TempDir dir;
    const ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    fs::create_directories(dir / "data");
    const std::string name = "odd, \"name\"\nwith \xff byte";
    test::WriteFile(dir / "home" / "project" / name, "content");
    test::WriteFile(dir / "home" / "project" / "sub" / "file", "f");
    const std::string original = (dir / "home" / "project").string();
    ASSERT_TRUE(MoveToTrash(original).empty());
    EXPECT_FALSE(fs::exists(original));
    const fs::path trash = dir / "data" / "Trash";
    EXPECT_EQ(TrashFolderFor((dir / "home").string()), trash.string());
    const std::string info = test::ReadFile(trash / "info" / "project.trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=")) << info;
    EXPECT_NE(info.find("Path=" + original + "\n"), std::string::npos) << info; // no odd bytes
    EXPECT_NE(info.find("\nDeletionDate=2"), std::string::npos);
    EXPECT_EQ(test::ReadFile(trash / "files" / "project" / name), "content");

    // A second item of the same name does not replace the first.
    test::WriteFile(dir / "home" / "project" / "again", "2");
    ASSERT_TRUE(MoveToTrash(original).empty());
    EXPECT_TRUE(fs::exists(trash / "files" / "project.2" / "again"));
    EXPECT_TRUE(fs::exists(trash / "files" / "project" / name));

    // Restoring is moving back to the path the info file names.
    fs::rename(trash / "files" / "project", original);
    EXPECT_EQ(test::ReadFile(fs::path(original) / name), "content");
}

TEST(MoveToTrash, PercentEncodesThePathAndReportsAMissingItem) {
    test::TempDir dir;
    const ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    test::WriteFile(dir / "a b%\xff", "x");
    ASSERT_TRUE(MoveToTrash((dir / "a b%\xff").string()).empty());
    const std::string info = test::ReadFile(dir / "data" / "Trash" / "info" / "a b%\xff.trashinfo");
    EXPECT_NE(info.find("a%20b%25%FF\n"), std::string::npos) << info;
    const std::string longName(250, 'n'); // no room for ".trashinfo" after it
    test::WriteFile(dir / longName, "l");
    EXPECT_TRUE(MoveToTrash((dir / longName).string()).empty());
    EXPECT_FALSE(fs::exists(dir / longName));
    const auto failures = MoveToTrash((dir / "missing").string());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_FALSE(failures[0].reason.empty());
}

} // namespace
} // namespace duskmap
