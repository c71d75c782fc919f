// SPDX-License-Identifier: MIT
// Output files that take their name only once complete.
#include <filesystem>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <gtest/gtest.h>

#include "export/atomic_file.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Until Commit the name shows what was there before; after it, the new content with the old
// file's mode, and nothing beside it.
TEST(AtomicFile, TheNameChangesOnlyAtCommit) {
    test::TempDir dir;
    const auto target = dir / "out.png";
    test::WriteFile(target, "earlier");
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    {
        TAtomicFile file(target.string());
        file.Write("new content", 11);
        EXPECT_EQ(test::ReadFile(target), "earlier");
        EXPECT_EQ(namesIn(dir.path()).size(), 2u); // the temporary beside it
        file.Commit();
    }
    EXPECT_EQ(test::ReadFile(target), "new content");
    EXPECT_EQ(modeOf(target), 0604u);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"out.png"});
}

// A writer that stops without Commit (an error, an exception on the way) leaves the folder as it
// was: an existing file whole, a new name absent, no temporary.
TEST(AtomicFile, WithoutCommitNothingChanges) {
    const struct {
        const char* name;
        bool existing;
    } cases[] = {{"kept.csv", true}, {"new.mft", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        if (c.existing) test::WriteFile(dir / c.name, "earlier");
        {
            TAtomicFile file((dir / c.name).string());
            file.Write("half of it", 10);
        }
        EXPECT_EQ(namesIn(dir.path()),
                  c.existing ? std::set<std::string>{c.name} : std::set<std::string>{});
        if (c.existing) {
            EXPECT_EQ(test::ReadFile(dir / c.name), "earlier");
        }
    }
}

// A name of nearly the longest length a folder takes still gets a temporary of its own.
TEST(AtomicFile, LongNamesGetAShortTemporary) {
    test::TempDir dir;
    const auto target = dir / (std::string(250, 'n') + ".png");
    test::WriteFile(target, "earlier");
    {
        TAtomicFile file(target.string());
        file.Write("new", 3);
        EXPECT_EQ(test::ReadFile(target), "earlier");
        file.Commit();
    }
    EXPECT_EQ(test::ReadFile(target), "new");
    EXPECT_EQ(namesIn(dir.path()).size(), 1u);
}

// As the CSV writer does: a symbolic link is written through and stays a link; a device is
// written directly.
TEST(AtomicFile, LinksAndDevicesAreWrittenDirectly) {
    test::TempDir dir;
    test::WriteFile(dir / "real.csv", "earlier");
    std::filesystem::create_symlink(dir / "real.csv", dir / "link.csv");
    {
        TAtomicFile file((dir / "link.csv").string());
        file.Write("through the link", 16);
        file.Commit();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.csv"));
    EXPECT_EQ(test::ReadFile(dir / "real.csv"), "through the link");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"link.csv", "real.csv"}));

    TAtomicFile null("/dev/null");
    null.Write("x", 1);
    EXPECT_NO_THROW(null.Commit());
}

// Every failure names the file: one that cannot be created, and one the disk has no room for,
// which leaves the earlier file byte for byte and no temporary.
TEST(AtomicFile, FailuresNameTheFileAndKeepTheEarlierOne) {
    test::TempDir dir;
    const std::string missing = (dir / "no-such-folder" / "x.png").string();
    try {
        TAtomicFile file(missing);
        ADD_FAILURE() << "created in a missing folder";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create " + missing), std::string::npos)
            << e.what();
    }

    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small filesystem needs root";
    const auto small = dir / "small";
    std::filesystem::create_directories(small);
    if (::mount("duskmaptest", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount tmpfs";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small.string()};
    const auto target = small / "image.png";
    test::WriteFile(target, "earlier image");
    const std::string big(256 * 1024, 'x');
    try {
        TAtomicFile file(target.string());
        file.Write(big.data(), big.size());
        file.Commit();
        ADD_FAILURE() << "256 KiB written to a 64 KiB filesystem";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOSPC);
        EXPECT_NE(std::string(e.what()).find("Cannot write " + target.string()), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(test::ReadFile(target), "earlier image");
    EXPECT_EQ(namesIn(small), std::set<std::string>{"image.png"});
}

} // namespace
} // namespace duskmap
