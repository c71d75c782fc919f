// SPDX-License-Identifier: MIT
// Deleting and trashing real folders: only what was named goes, links are never followed, the
// trash can give everything back.
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/file_removal.h"
#include "run_process.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

// A chain of levels folders named "d" below top (deeper than PATH_MAX allows to name at once)
// with a file at the bottom.
void makeChain(const fs::path& top, int levels, const std::string& file) {
    // Each level is created and opened relative to the descriptor of the level above, so no full
    // path is ever built and at most two descriptors are open at once; the previous one is closed
    // as soon as the next is opened.
    fs::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    const int out = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_GE(out, 0);
    ::close(out);
    ::close(fd);
}

// The open-file limit lowered for a test.
class ScopedFileLimit {
  public:
    // Lowers only the soft limit, capped at the hard limit because a process may not raise its
    // soft limit above the hard one; the old pair is kept so the destructor can put both back.
    explicit ScopedFileLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit lowered = old_;
        lowered.rlim_cur = std::min(soft, old_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~ScopedFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

  private:
    rlimit old_{};
};

// The tree mixes a nested folder, names with raw non-UTF-8 bytes and a newline, a link to a folder
// outside and a link to a file outside; the links themselves must go while their targets stay.
TEST(DeletePermanently, RemovesTheTreeButNeverWhatLinksPointTo) {
    test::TempDir dir;
    test::WriteFile(dir / "outside" / "keep.txt", "precious");
    test::WriteFile(dir / "victim" / "a" / "b" / "file", "x");
    test::WriteFile(dir / "victim" / std::string("not utf8 \xff\xfe name"), "y");
    test::WriteFile(dir / "victim" / "line\nbreak", "z");
    fs::create_directory_symlink(dir / "outside", dir / "victim" / "a" / "link-to-outside");
    fs::create_symlink(dir / "outside" / "keep.txt", dir / "victim" / "file-link");
    TRemovalProgress progress;
    const auto failures = DeletePermanently((dir / "victim").string(), &progress).failures;
    // The streamed message is only built when the expectation fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(failures.empty()) << failures.front().path << ": " << failures.front().reason;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "victim")));
    EXPECT_EQ(test::ReadFile(dir / "outside" / "keep.txt"), "precious");
    // The progress counter counts every entry removed, the named folder included: three folders,
    // three files and two links make 8.
    EXPECT_EQ(progress.items.load(), 8u); // victim, a, b; three files; two links
}

TEST(DeletePermanently, ALinkNamedItselfIsRemovedAloneAndTheDepthIsUnbounded) {
    test::TempDir dir;
    test::WriteFile(dir / "target" / "keep", "k");
    fs::create_directory_symlink(dir / "target", dir / "link");
    // The link is named directly, so only the link goes and the folder it points to keeps its
    // file.
    EXPECT_TRUE(DeletePermanently((dir / "link").string()).ok());
    EXPECT_TRUE(fs::exists(dir / "target" / "keep"));
    // Deeper than the descriptors a process may hold open at once, at the usual limit of 1024.
    const fs::path deep = dir / "deep";
    // The chain is built before the limit is lowered; makeChain never holds more than two
    // descriptors, but building first keeps its setup out of the limited section.
    makeChain(deep, 3000, "bottom");
    // With 3000 levels and a soft limit of 1024, a removal that kept one descriptor open per level
    // would run out, so this checks that depth does not cost descriptors; the limit holds until
    // the end of the test.
    const ScopedFileLimit limit(1024);
    const TRemovalReport report = DeletePermanently(deep.string());
    EXPECT_TRUE(report.ok()) << report.failures.size() << " failures, first: "
                             << (report.failures.empty() ? "" : report.failures[0].reason);
    // gone reports that the named folder itself no longer exists, beyond the absence of failures.
    EXPECT_TRUE(report.gone);
    EXPECT_FALSE(fs::exists(deep));
}

TEST(DeletePermanently, AsAnotherUserManyFailuresAreBoundedAndCounted) {
    // Root is needed to chown and to start the tool under another uid; the temporary folder is
    // opened to everyone so uid 65534 can reach the tree.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    // 1,500 files in a folder of root's inside one of nobody's: each is refused once.
    fs::create_directories(dir / "tree" / "locked");
    for (int i = 0; i < 1500; ++i)
        test::WriteFile(dir / "tree" / "locked" / ("f" + std::to_string(i)), "");
    // tree belongs to uid 65534, but locked and its files stay root's, so the tool running as
    // 65534 is refused each of the 1,500 files and cannot empty locked.
    ASSERT_EQ(::chown((dir / "tree").c_str(), 65534, 65534), 0);
    const auto result = test::RunProcess("/usr/bin/setpriv",
                                         {"--reuid=65534", "--regid=65534", "--clear-groups",
                                          DUSKMAP_REMOVE_TOOL, "delete", (dir / "tree").string()});
    // Exit code 1 means the tool finished with failures; its standard output holds one line per
    // listed failure and a final line counting the ones not listed.
    EXPECT_EQ(result.exitCode, 1) << result.err;
    size_t lines = 0;
    // Counts newline characters: each search starts at at, and ++at steps past the newline just
    // found.
    for (size_t at = 0; (at = result.out.find('\n', at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, TRemovalReport::kMaxListedFailures + 1);
    // 1,500 refusals with 500 left unlisted; every file must still be there afterwards.
    EXPECT_NE(result.out.find("\n500 more\n"), std::string::npos) << result.out.substr(0, 300);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "tree" / "locked"), {}), 1500);
}

TEST(DeletePermanently, LeavesAnotherMountedFilesystemAloneAndSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    test::TempDir dir;
    fs::create_directories(dir / "tree" / "mnt");
    test::WriteFile(dir / "tree" / "plain", "p");
    // A tmpfs mounted inside the tree is a different filesystem, which the removal must not enter.
    if (::mount("duskmaptest", (dir / "tree" / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount tmpfs here";
    test::WriteFile(dir / "tree" / "mnt" / "other-fs", "o");
    const auto failures = DeletePermanently((dir / "tree").string()).failures;
    // Checked before unmounting, because after umount the mount point is an empty folder of the
    // outer filesystem; unmounting before the assertions also keeps a failing ASSERT from leaving
    // the mount behind.
    const bool kept = fs::exists(dir / "tree" / "mnt" / "other-fs");
    ::umount((dir / "tree" / "mnt").c_str());
    EXPECT_TRUE(kept);
    // The only failure is the mount point, reported by its path, while the plain file next to it
    // is removed.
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
    const auto onTop = DeletePermanently((dir / "usb").string()).failures;
    const bool keptOnTop = fs::exists(dir / "usb" / "precious");
    ::umount((dir / "usb").c_str());
    EXPECT_TRUE(keptOnTop);
    ASSERT_EQ(onTop.size(), 1u);
    EXPECT_NE(onTop[0].reason.find("mounted"), std::string::npos);

    // A folder of the same filesystem bound below the one deleted.
    test::WriteFile(dir / "outside" / "keep" / "file", "k");
    fs::create_directories(dir / "scan" / "sub" / "bound");
    test::WriteFile(dir / "scan" / "sub" / "other", "o");
    // A bind mount shows a folder of the same filesystem below the tree, so it cannot be told
    // apart by filesystem alone; it must still be left whole, with only it reported and the
    // sibling file removed.
    if (::mount((dir / "outside").c_str(), (dir / "scan" / "sub" / "bound").c_str(), nullptr,
                MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here";
    const auto below = DeletePermanently((dir / "scan" / "sub").string()).failures;
    ::umount((dir / "scan" / "sub" / "bound").c_str());
    EXPECT_EQ(test::ReadFile(dir / "outside" / "keep" / "file"), "k");
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].path, (dir / "scan" / "sub" / "bound").string());
    EXPECT_FALSE(fs::exists(dir / "scan" / "sub" / "other"));
}

// 150 nested folders named "d" end in a folder whose file the owner cannot remove; every ancestor
// of it then cannot be emptied, but only the first refusal may be reported.
TEST(DeletePermanently, AsAnotherUserADeepFailureIsReportedOnceAndTheWalkEnds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    std::string relative;
    for (int i = 0; i < 150; ++i)
        relative += "d/";
    // mkdir -p builds the whole chain in one call; the path is quoted for the shell.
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
    // Exactly one newline in the output: the refusal of stuck/file, with no further line for any
    // folder above it.
    EXPECT_EQ(reports, 1u) << result.out.substr(0, 2000);
    EXPECT_NE(result.out.find("stuck/file: Permission denied"), std::string::npos);
    // free sits at the top of the tree and must still be removed despite the failure deep below.
    EXPECT_FALSE(fs::exists(dir / "deep" / "free"));
}

TEST(DeletePermanently, AsAnotherUserWhatCannotGoIsReportedAndTheRestGoes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    test::WriteFile(dir / "mixed" / "locked" / "stuck", "s");
    test::WriteFile(dir / "mixed" / "free", "f");
    // All of mixed becomes uid 65534's, then locked is handed back to root with 0755, so 65534 may
    // remove locked's name but never its contents.
    ASSERT_EQ(::system(("chown -R 65534:65534 '" + (dir / "mixed").string() + "'").c_str()), 0);
    ASSERT_EQ(::chown((dir / "mixed" / "locked").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((dir / "mixed" / "locked").c_str(), 0755), 0);
    // The folder's owner may remove what lies in it, but not empty root's folder inside it.
    const auto result = test::RunProcess("/usr/bin/setpriv",
                                         {"--reuid=65534", "--regid=65534", "--clear-groups",
                                          DUSKMAP_REMOVE_TOOL, "delete", (dir / "mixed").string()});
    // The refused file is named in the output, it stays, and its sibling outside locked is
    // removed.
    EXPECT_NE(result.out.find("stuck"), std::string::npos) << result.out << result.err;
    EXPECT_TRUE(fs::exists(dir / "mixed" / "locked" / "stuck"));
    EXPECT_FALSE(fs::exists(dir / "mixed" / "free"));
}

TEST(MoveToTrash, TheDesktopsTrashShowsItAndItCanBeRestored) {
    test::TempDir dir;
    // XDG_DATA_HOME points the home trash into the temporary folder, so it lies at data/Trash on
    // the same filesystem as home.
    const ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    fs::create_directories(dir / "data");
    const std::string name = "odd, \"name\"\nwith \xff byte";
    test::WriteFile(dir / "home" / "project" / name, "content");
    test::WriteFile(dir / "home" / "project" / "sub" / "file", "f");
    const std::string original = (dir / "home" / "project").string();
    ASSERT_TRUE(MoveToTrash(original).ok());
    EXPECT_FALSE(fs::exists(original));
    const fs::path trash = dir / "data" / "Trash";
    // Items below home map to the home trash folder.
    EXPECT_EQ(TrashFolderFor((dir / "home").string()), trash.string());
    const std::string info = test::ReadFile(trash / "info" / "project.trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=")) << info;
    // The trashed path, dir/home/project, has no byte needing encoding, so the Path line holds it
    // unchanged; the odd name lives only inside the trashed folder.
    EXPECT_NE(info.find("Path=" + original + "\n"), std::string::npos) << info; // no odd bytes
    // Only checks that a DeletionDate line follows with a value starting with the digit 2.
    EXPECT_NE(info.find("\nDeletionDate=2"), std::string::npos);
    EXPECT_EQ(test::ReadFile(trash / "files" / "project" / name), "content");

    // A second item of the same name does not replace the first.
    test::WriteFile(dir / "home" / "project" / "again", "2");
    ASSERT_TRUE(MoveToTrash(original).ok());
    // The second project is stored as project.2 while the first keeps its name.
    EXPECT_TRUE(fs::exists(trash / "files" / "project.2" / "again"));
    EXPECT_TRUE(fs::exists(trash / "files" / "project" / name));

    // Restoring is moving back to the path the info file names.
    fs::rename(trash / "files" / "project", original);
    EXPECT_EQ(test::ReadFile(fs::path(original) / name), "content");
}

TEST(MoveToTrash, PercentEncodesThePathAndReportsAMissingItem) {
    test::TempDir dir;
    const ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    // The info file is named after the item's own bytes, while its Path is percent-encoded: space
    // becomes %20, the percent sign %25 and the byte 0xFF %FF, so "a b%\xff" is written as
    // "a%20b%25%FF".
    test::WriteFile(dir / "a b%\xff", "x");
    ASSERT_TRUE(MoveToTrash((dir / "a b%\xff").string()).ok());
    const std::string info = test::ReadFile(dir / "data" / "Trash" / "info" / "a b%\xff.trashinfo");
    EXPECT_NE(info.find("a%20b%25%FF\n"), std::string::npos) << info;
    // Each byte of a UTF-8 name on its own, as the desktop's trash reads it back.
    test::WriteFile(dir / "caf\xc3\xa9", "c");
    ASSERT_TRUE(MoveToTrash((dir / "caf\xc3\xa9").string()).ok());
    const std::string cafe =
        test::ReadFile(dir / "data" / "Trash" / "info" / "caf\xc3\xa9.trashinfo");
    // Each byte of the two-byte sequence is encoded on its own, giving %C3%A9 rather than one
    // escape per character.
    EXPECT_NE(cafe.find("Path=" + dir.str() + "/caf%C3%A9\n"), std::string::npos) << cafe;
    // 250 bytes plus the 10 of ".trashinfo" make 260, more than a name may hold; the trashing must
    // still succeed and the item must leave its place.
    const std::string longName(250, 'n'); // no room for ".trashinfo" after it
    test::WriteFile(dir / longName, "l");
    EXPECT_TRUE(MoveToTrash((dir / longName).string()).ok());
    EXPECT_FALSE(fs::exists(dir / longName));
    // A path that does not exist gives exactly one failure with a non-empty reason.
    const auto failures = MoveToTrash((dir / "missing").string()).failures;
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_FALSE(failures[0].reason.empty());
}

TEST(MoveToTrash, NeverIntoATrashFolderAnotherUserCanReach) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and to act as other users";
    // What uid 65534 prepares at the top of a filesystem before uid 1000 trashes a private file
    // there, and the trash folder that must take the file.
    struct TCase {
        const char* name;
        // When set, root creates top/.Trash with mode 01777 before the case's command runs.
        bool sharedTrash;    // root made a proper .Trash (1777) first
        const char* prepare; // then 65534 runs this in the filesystem's top
        const char* trash;   // where the file must go; nullptr: it must stay
    };
    // The cases in order: a proper shared trash gets our own folder made by us; our folder there
    // made by 65534, a non-sticky .Trash and a .Trash that is a link each make the tool fall back
    // to .Trash-1000; a .Trash-1000 made by 65534 leaves no usable trash, so the file must stay.
    const TCase cases[] = {
        {"a shared trash with a folder for us that nobody else owns", true, "", ".Trash/1000"},
        {"our folder in the shared trash made by another user", true,
         "mkdir -m 0777 .Trash/1000 .Trash/1000/files .Trash/1000/info && chmod 0777 .Trash/1000",
         ".Trash-1000"},
        {"a shared trash that is not sticky", false, "mkdir -m 0777 .Trash", ".Trash-1000"},
        {"a shared trash that is a link", false,
         "mkdir -m 1777 elsewhere && ln -s elsewhere .Trash", ".Trash-1000"},
        {"our own trash made first by another user", false,
         "mkdir -m 0777 .Trash-1000 .Trash-1000/files .Trash-1000/info && chmod 0777 .Trash-1000",
         nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        const fs::path top = dir / "usb";
        fs::create_directories(top);
        // mode=1777 lets uid 65534 create entries at the top of the new filesystem.
        if (::mount("duskmaptest", top.c_str(), "tmpfs", 0, "size=4m,mode=1777") != 0)
            GTEST_SKIP() << "cannot mount tmpfs here";
        if (c.sharedTrash) {
            fs::create_directory(top / ".Trash");
            ::chmod((top / ".Trash").c_str(), 01777);
        }
        // An empty command means uid 65534 prepares nothing for that case.
        if (*c.prepare) {
            const auto made = test::RunProcess(
                "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh",
                                     "-c", "cd '" + top.string() + "' && " + c.prepare});
            EXPECT_EQ(made.exitCode, 0) << made.err;
        }
        // The private file belongs to uid 1000 and only it may read it: folder 0700, file 0600;
        // home belongs to 1000 too.
        test::WriteFile(top / "private" / "secret", "mine");
        fs::create_directories(dir / "home");
        const std::string owner = "chown -R 1000:1000 '" + (top / "private").string() + "' '" +
                                  (dir / "home").string() + "'";
        ASSERT_EQ(::system(owner.c_str()), 0);
        ::chmod((top / "private").c_str(), 0700);
        ::chmod((top / "private" / "secret").c_str(), 0600);
        // HOME and XDG_DATA_HOME point to a home on the outer filesystem, so the file on the tmpfs
        // must go to a trash at the top of the tmpfs.
        const auto result =
            test::RunProcess("/usr/bin/setpriv",
                             {"--reuid=1000", "--regid=1000", "--clear-groups", DUSKMAP_REMOVE_TOOL,
                              "trash", (top / "private" / "secret").string()},
                             {"XDG_DATA_HOME=" + (dir / "home" / "data").string(),
                              "HOME=" + (dir / "home").string()});
        std::error_code ec;
        // The error_code overload reports errors through ec instead of throwing.
        const bool stayed = fs::exists(top / "private" / "secret", ec);
        std::string trashed, owners;
        struct stat st {};
        // Everything is read before unmounting; lstat records the trash folder and its files and
        // info folders without following a link, as uid and permission bits, printed in decimal.
        if (c.trash) {
            trashed = test::ReadFile(top / c.trash / "files" / "secret");
            for (const char* part : {"", "/files", "/info"}) {
                if (::lstat((top.string() + "/" + c.trash + part).c_str(), &st) == 0)
                    owners +=
                        std::to_string(st.st_uid) + ":" + std::to_string(st.st_mode & 07777) + " ";
            }
        }
        ::umount2(top.c_str(), MNT_DETACH);
        if (c.trash) {
            EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
            EXPECT_FALSE(stayed);
            EXPECT_EQ(trashed, "mine");
            // Each of the three must belong to uid 1000 with mode 0700, which prints as 448.
            EXPECT_EQ(owners, "1000:448 1000:448 1000:448 "); // ours, 0700
        } else {
            EXPECT_EQ(result.exitCode, 1);
            // With no usable trash the tool fails with exit code 1 and says "no trash", and the
            // private file stays in place.
            EXPECT_NE(result.out.find("no trash"), std::string::npos) << result.out;
            EXPECT_TRUE(stayed);
        }
    }
}

} // namespace
} // namespace duskmap
