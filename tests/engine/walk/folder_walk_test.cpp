// SPDX-License-Identifier: MIT
// The folder walk on hostile trees, and the parallel walk against the single-threaded one.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/ntfs_files.h"
#include "engine/walk/folder_entries.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// Sets the worker count, the limit on open folder descriptors, and whether mount points come from
// mountinfo.
TFolderWalkOptions opts(uint32_t threads, uint32_t maxOpenFolders = 0, bool mountInfo = false) {
    TFolderWalkOptions options;
    options.threads = threads;
    options.maxOpenFolders = maxOpenFolders;
    options.useMountInfo = mountInfo;
    return options;
}

// The options must be in place before ProcessMFTRecords runs the walk; CalculateDirSizes then
// fills the totals that the tests compare.
std::unique_ptr<TNTFS_FILES> walk(const std::string& root, TFolderWalkOptions options) {
    auto scan = TNTFS_FILES::CreateSlow(root);
    scan->FWalkOptions = std::move(options);
    scan->ProcessMFTRecords(true);
    scan->CalculateDirSizes(true, false);
    return scan;
}

// Node for node: same order, numbers, parents, names, sizes, dates, attributes and flags.
void expectSameNodes(const TNTFS_FILES& a, const TNTFS_FILES& b) {
    // Asserts stop at the first node that differs, so one mismatch does not flood the output with
    // every later node.
    ASSERT_EQ(a.FFileList.size(), b.FFileList.size());
    ASSERT_EQ(a.FolderCount(), b.FolderCount());
    for (size_t i = 0; i < a.FFileList.size(); ++i) {
        const TMFT_RECORD* x = a.FFileList[i];
        const TMFT_RECORD* y = b.FFileList[i];
        SCOPED_TRACE(a.GetFullPath(x));
        ASSERT_EQ(x->Name(), y->Name());
        ASSERT_EQ(x->RecNo(), y->RecNo());
        ASSERT_EQ(x->ParentRec(), y->ParentRec());
        // The root has no parent record, so it is compared as 0.
        ASSERT_EQ(x->ParentMFTRec ? x->ParentMFTRec->RecNo() : 0,
                  y->ParentMFTRec ? y->ParentMFTRec->RecNo() : 0);
        ASSERT_EQ(x->DOSAttrib, y->DOSAttrib);
        ASSERT_EQ(x->FileRecFlags(), y->FileRecFlags());
        ASSERT_EQ(x->FileSize, y->FileSize);
        ASSERT_EQ(x->AllocSize, y->AllocSize);
        ASSERT_EQ(x->DoNotCountFlag(), y->DoNotCountFlag());
        ASSERT_EQ(x->ModifiedDate, y->ModifiedDate);
        ASSERT_EQ(x->CreatedDate, y->CreatedDate);
    }
    // Folder order must match as well as node order.
    for (size_t i = 0; i < a.FolderCount(); ++i)
        ASSERT_EQ(a.FolderAt(i)->RecNo(), b.FolderAt(i)->RecNo());
    const TFolderTotals ta = a.Totals(a.FFileList[0]), tb = b.Totals(b.FFileList[0]);
    EXPECT_EQ(ta.SubFoldersTotSize, tb.SubFoldersTotSize);
    EXPECT_EQ(ta.SubFoldersTotSizeAlloc, tb.SubFoldersTotSizeAlloc);
    EXPECT_EQ(ta.SubFoldersNumFiles, tb.SubFoldersNumFiles);
    EXPECT_EQ(ta.SubFoldersNumDirs, tb.SubFoldersNumDirs);
}

// Counts this process's open descriptors. The directory iterator opens one of its own, which adds
// the same amount to every count, so differences between counts hold.
size_t openDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A chain root/d/d/.../d of the given depth with one file at the bottom, made and removed one
// level at a time, as no path to its bottom fits in PATH_MAX.
class Chain {
  public:
    // Each level is made and opened relative to the one above it, because 10000 levels of "/d" is
    // far longer than PATH_MAX. The loop stops if a level cannot be opened.
    Chain(const fs::path& root, int depth) : root_(root), depth_(depth) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < depth && fd >= 0; ++i) {
            ::mkdirat(fd, "d", 0755);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
        }
        const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644);
        EXPECT_EQ(::write(file, "12345", 5), 5);
        ::close(file);
        ::close(fd);
    }
    // With depth 2, the first round renames root/d/d to root/next, removes the emptied root/d, and
    // renames next back to d, leaving root/d/bottom.txt. The second round moves bottom.txt up into
    // the root and removes the last d. Renames that find nothing fail and are ignored.
    ~Chain() {
        // Pull the second level up and drop the first, until the bottom is reached.
        const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < depth_; ++i) {
            ::renameat(fd, "d/d", fd, "next");
            ::renameat(fd, "d/bottom.txt", fd, "bottom.txt");
            ::unlinkat(fd, "d", AT_REMOVEDIR);
            ::renameat(fd, "next", fd, "d");
        }
        ::unlinkat(fd, "bottom.txt", 0);
        ::close(fd);
    }

  private:
    fs::path root_;
    int depth_;
};

TEST(FolderWalk, TenThousandLevelsDeep) {
    test::TempDir dir;
    constexpr int kDepth = 10000;
    // Eight open folders at most, far fewer than the levels, so the walk must give up descriptors
    // and get them back on the way.
    const Chain chain(dir.path(), kDepth);
    std::string expected = dir.str();
    for (int i = 0; i < kDepth; ++i)
        expected += "/d";
    expected += "/bottom.txt";

    std::unique_ptr<TNTFS_FILES> first;
    for (const uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        auto scan = walk(dir.str(), opts(threads, 8));
        ASSERT_FALSE(scan->WasError);
        // The kDepth folders, the root and the file at the bottom; the file comes last in list
        // order.
        ASSERT_EQ(scan->FFileList.size(), size_t{kDepth} + 2);
        const TMFT_RECORD* bottom = scan->FFileList[kDepth + 1];
        EXPECT_EQ(bottom->Name(), "bottom.txt");
        // The full path is rebuilt from the parents, even though it is longer than any path the
        // system would open.
        EXPECT_EQ(scan->GetFullPath(bottom), expected);
        const TFolderTotals totals = scan->Totals(scan->FFileList[0]);
        EXPECT_EQ(totals.SubFoldersNumDirs, kDepth);
        EXPECT_EQ(totals.SubFoldersNumFiles, 1);
        EXPECT_EQ(totals.SubFoldersTotSize, 5u);
        EXPECT_EQ(scan->FIncompleteFolders, 0);
        // The four-thread walk must give the same nodes as the single-threaded one.
        if (first) expectSameNodes(*first, *scan);
        first = std::move(scan);
    }
}

// Folders swapped between being listed and being entered, through the walk's hook.
TEST(FolderWalk, AFolderSwappedBeforeItIsEnteredIsNotFollowed) {
    struct Case {
        const char* name;
        void (*swap)(const fs::path& victim, const fs::path& outside);
    };
    const Case cases[] = {
        {"for a link",
         [](const fs::path& victim, const fs::path& outside) {
             fs::create_directory_symlink(outside, victim);
         }},
        {"for another folder",
         [](const fs::path& victim, const fs::path& outside) { fs::rename(outside, victim); }},
    };
    for (const Case& c : cases) {
        for (const uint32_t threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            test::TempDir dir, elsewhere;
            test::WriteFile(dir / "victim" / "inside.txt", "in");
            test::WriteFile(dir / "other" / "fine.txt", "fine");
            test::WriteFile(elsewhere / "outside" / "secret.txt", "secret");
            std::atomic<int> swaps{0};
            TFolderWalkOptions options;
            options.threads = threads;
            // Called before each folder is entered. For "victim" it moves the folder away and puts
            // either a link or a folder from outside the tree in its place.
            options.beforeEnter = [&](int, std::string_view name) {
                if (name != "victim") return;
                fs::rename(dir / "victim", elsewhere / "moved-away");
                c.swap(dir / "victim", elsewhere / "outside");
                ++swaps;
            };
            auto scan = walk(dir.str(), options);
            EXPECT_EQ(swaps, 1);
            const auto nodes = test::NodesByPath(*scan);
            const TMFT_RECORD* victim = nodes.at(dir.str() + "/victim");
            // The victim keeps the plain folder bit it had when listed, without the reparse bit.
            EXPECT_EQ(victim->DOSAttrib, 0x10u); // a folder when it was listed
            EXPECT_TRUE(scan->Children(victim).empty());
            for (const auto& [path, node] : nodes)
                EXPECT_EQ(path.find("secret"), std::string::npos) << path;
            EXPECT_EQ(nodes.count(dir.str() + "/other/fine.txt"), 1u);
            // The swapped folder is counted as not read completely and named by its path, and its
            // sibling "other" is still read in full.
            EXPECT_EQ(scan->FIncompleteFolders, 1);
            EXPECT_EQ(scan->FIncompleteFolderPaths,
                      std::vector<std::string>{dir.str() + "/victim"});
        }
    }
}

// Folders not read completely are named, sorted, the first kIncompleteNamed of them; the rest
// are counted.
TEST(FolderWalk, FoldersNotReadCompletelyAreNamedUpToALimit) {
    test::TempDir dir, elsewhere;
    // Three more folders than can be named.
    const int64_t count = kIncompleteNamed + 3;
    for (int64_t i = 0; i < count; ++i)
        fs::create_directories(dir / "gone" / ("d" + std::to_string(10000 + i)));
    fs::create_directories(dir / "kept" / "inside");
    for (const uint32_t threads : {1u, 3u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        std::atomic<int64_t> moved{0};
        TFolderWalkOptions options;
        options.threads = threads;
        // Each listed folder under "gone" is taken away before it is entered.
        options.beforeEnter = [&](int, std::string_view name) {
            // Only the folders under "gone" start with "d1"; "gone", "kept" and "inside" are
            // entered as usual.
            if (!name.starts_with("d1")) return;
            const std::string n(name);
            // The thread count is added to the moved name so that rounds do not collide; taking
            // the first six characters when putting a folder back restores names such as "d10000".
            fs::rename(dir / "gone" / n, elsewhere / (n + "-" + std::to_string(threads)));
            ++moved;
        };
        auto scan = walk(dir.str(), options);
        ASSERT_EQ(moved, count);
        EXPECT_EQ(scan->FIncompleteFolders, count);
        ASSERT_EQ(static_cast<int64_t>(scan->FIncompleteFolderPaths.size()), kIncompleteNamed);
        // The named paths come out sorted whatever order the workers met them in.
        EXPECT_TRUE(std::is_sorted(scan->FIncompleteFolderPaths.begin(),
                                   scan->FIncompleteFolderPaths.end()));
        for (const std::string& path : scan->FIncompleteFolderPaths)
            EXPECT_TRUE(path.starts_with(dir.str() + "/gone/d1")) << path;
        // Put back for the next round.
        for (const auto& entry : fs::directory_iterator(elsewhere.path()))
            fs::rename(entry.path(), dir / "gone" / entry.path().filename().string().substr(0, 6));
    }
}

TEST(FolderWalk, ABindMountOfAFolderInsideItselfIsNotEntered) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to bind-mount a folder";
    test::TempDir dir;
    test::WriteFile(dir / "a" / "one.txt", std::string(1000, '1'));
    fs::create_directories(dir / "a" / "loop");
    const std::string target = (dir / "a" / "loop").string();
    if (::mount((dir / "a").c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mount not allowed here: " << std::strerror(errno);
    // Detaching unmounts the bind mount when the test ends, even if it is still in use. The guard
    // refers to target, which is declared before it and so outlives it.
    struct Unmount {
        const std::string& path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{target};
    // Mount points are found two ways, from mountinfo and from the mount IDs that statx reports;
    // both must stop at the loop.
    for (const bool mountInfo : {false, true}) {
        SCOPED_TRACE(mountInfo ? "mount points from mountinfo" : "mount IDs from statx");
        auto scan = walk(dir.str(), opts(4, 0, mountInfo));
        const auto nodes = test::NodesByPath(*scan);
        const TMFT_RECORD* loop = nodes.at(target);
        EXPECT_EQ(loop->DOSAttrib, 0x410u);
        EXPECT_TRUE(scan->Children(loop).empty());
        EXPECT_EQ(nodes.count(target + "/one.txt"), 0u);
        // Only a/one.txt is counted, once, and the folders are a and loop.
        EXPECT_EQ(scan->Totals(scan->FFileList[0]).SubFoldersTotSize, 1000u);
        EXPECT_EQ(scan->Totals(scan->FFileList[0]).SubFoldersNumDirs, 2);
    }
}

// Names a walk must carry through unchanged, in one tree with links of every kind.
void makeAwkwardTree(const fs::path& root) {
    // Each name goes into the tree as a file, inside a numbered folder, and as a nested folder.
    const std::string names[] = {"plain.txt",
                                 "with space",
                                 "comma,name",
                                 "quote\"name",
                                 "line\nbreak",
                                 "tab\tname",
                                 "caf\xc3\xa9",
                                 "\xff\xfe not utf-8",
                                 "-leading-dash",
                                 ".hidden",
                                 "\xe6\x97\xa5\xe6\x9c\xac",
                                 "\xd8\xa7\xd9\x84\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a\xd8\xa9",
                                 std::string(255, 'L'),
                                 "emoji \xf0\x9f\x98\x80",
                                 "back\\slash",
                                 "*?[glob]"};
    int i = 0;
    for (const std::string& name : names) {
        // File i holds i * 100 bytes, so sizes differ from one name to the next.
        test::WriteFile(root / name, std::string(static_cast<size_t>(i * 100), 'x'));
        test::WriteFile(root / ("folder " + std::to_string(i)) / name, std::string(7, 'y'));
        // The folder name takes at most 200 characters plus ".d", so the 255-character name stays
        // within the name length limit.
        fs::create_directories(root / name.substr(0, 200).append(".d") / "inner" / name);
        ++i;
    }
    fs::create_hard_link(root / "plain.txt", root / "folder 3" / "hard link");
    fs::create_hard_link(root / "plain.txt", root / "folder 7" / "hard link 2");
    fs::create_directory_symlink(root / "folder 1", root / "folder link");
    fs::create_symlink(root / "plain.txt", root / "file link");
    fs::create_symlink(root / "nowhere", root / "dangling");
    // ASSERT_EQ in a void function only returns from it; the caller goes on.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
}

TEST(FolderWalk, ParallelWalkEqualsTheSingleThreadedOneOnAwkwardNames) {
    test::TempDir dir;
    makeAwkwardTree(dir.path());
    const auto single = walk(dir.str(), opts(1));
    EXPECT_GT(single->FFileList.size(), 100u);
    for (const uint32_t threads : {2u, 4u, 16u}) {
        SCOPED_TRACE(threads);
        std::vector<int32_t> percents;
        // A budget of four open folders makes the parallel walk give up descriptors while it runs.
        TFolderWalkOptions options = opts(threads, 4);
        auto scan = TNTFS_FILES::CreateSlow(dir.str());
        scan->FWalkOptions = options;
        scan->OnProgress = [&](int32_t p, int64_t, int64_t) { percents.push_back(p); };
        scan->ProcessMFTRecords(true);
        scan->CalculateDirSizes(true, false);
        expectSameNodes(*single, *scan);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(percents.back(), 100);
    }
}

// Over 100,000 entries: 2,000 folders two levels deep, files with hard links across folders.
TEST(FolderWalk, ParallelWalkEqualsTheSingleThreadedOneOnAHundredThousandEntries) {
    test::TempDir dir;
    int entries = 0;
    // 40 × 50 = 2000 folders. When b is 0 the entry count also takes in the "a" folder, giving
    // 2000 + 40 folders and 100000 files, 102040 entries.
    for (int a = 0; a < 40; ++a) {
        for (int b = 0; b < 50; ++b) {
            const fs::path folder = dir / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
            fs::create_directories(folder);
            entries += b == 0 ? 2 : 1;
            for (int f = 0; f < 50; ++f, ++entries) {
                const fs::path file = folder / ("f" + std::to_string(f));
                // Outside a0/b0, each file whose number leaves 7 when divided by 8 is a second
                // name for a0/b0's file seven numbers lower (f0, f8, ... f40), which exists
                // because a0/b0 is filled first.
                if (f % 8 == 7 && (a || b)) {
                    // A second name for a file of an earlier folder.
                    fs::create_hard_link(dir / "a0" / "b0" / ("f" + std::to_string(f - 7)), file);
                } else {
                    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
                    ASSERT_GE(fd, 0);
                    // Every third file holds four bytes; the rest are empty.
                    if (f % 3 == 0) {
                        ASSERT_EQ(::write(fd, "data", 4), 4);
                    }
                    ::close(fd);
                }
            }
        }
    }
    ASSERT_GE(entries, 100000);
    const auto single = walk(dir.str(), opts(1));
    // The entries and the root.
    ASSERT_EQ(single->FFileList.size(), static_cast<size_t>(entries) + 1);
    const auto parallel = walk(dir.str(), opts(8));
    expectSameNodes(*single, *parallel);
    // Of the names of one file, the first in the single walk's order counts the allocation.
    std::set<std::pair<dev_t, ino_t>> seen;
    size_t secondNames = 0;
    for (size_t i = 0; i < single->FFileList.size(); ++i) {
        const TMFT_RECORD* node = single->FFileList[i];
        struct stat st {};
        ASSERT_EQ(::lstat(single->GetFullPath(node).c_str(), &st), 0);
        // A file with one link always counts. With more links, only the name met first in the
        // single walk's list order counts.
        const bool first = st.st_nlink < 2 || seen.insert({st.st_dev, st.st_ino}).second;
        ASSERT_EQ(node->DoNotCountFlag(), !first) << single->GetFullPath(node);
        secondNames += !first;
    }
    // Six second names in each of the 1999 folders past a0/b0 gives 11994.
    EXPECT_GT(secondNames, 10000u);
}

// Folders whose subfolders wait (two at every level) hold descriptors; the walk gives them up
// past its budget and gets them back without changing the result.
TEST(FolderWalk, OpenFoldersStayWithinTheBudget) {
    test::TempDir dir;
    // 300 levels, each holding both "side" and "deep", so at every level one subfolder is still
    // waiting while the other is read.
    fs::path level = dir.path();
    for (int i = 0; i < 300; ++i) {
        test::WriteFile(level / "side" / "leaf.txt", "leaf");
        level /= "deep";
    }
    fs::create_directories(level);
    // A budget of 4096 covers all 300 levels, so the reference walk never gives up a descriptor.
    const auto reference = walk(dir.str(), opts(1, 4096));
    const size_t before = openDescriptors();
    for (const uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::mutex m;
        size_t most = 0;
        TFolderWalkOptions options = opts(threads, 8);
        options.beforeEnter = [&](int, std::string_view) {
            const std::lock_guard lock(m);
            // Workers call the hook at the same time, so the highest count is kept under the lock.
            most = std::max(most, openDescriptors());
        };
        const auto scan = walk(dir.str(), options);
        expectSameNodes(*reference, *scan);
        // The budget, and per worker the folder being read, a way back up and a spare.
        EXPECT_LE(most, before + 8 + 4 * threads + 1);
        // Every descriptor the walk opened is closed by the end.
        EXPECT_EQ(openDescriptors(), before);
    }
}

// The lower half of a deep path is moved elsewhere while the walk is at its bottom, with most
// folders above given up for the budget: the way back up through ".." ends in the new place,
// which the walk notices and leaves for the way down by name from the root.
TEST(FolderWalk, ASubtreeMovedAwayDuringTheWalkLeadsNowhereElse) {
    test::TempDir dir, elsewhere;
    test::WriteFile(elsewhere / "secret.txt", "secret");
    fs::path level = dir.path(), split;
    for (int i = 0; i < 50; ++i) {
        test::WriteFile(level / "side" / "leaf.txt", "leaf");
        level /= "deep";
        // Split is the folder 41 levels down, so the nine levels below it and the trigger move
        // with it.
        if (i == 40) split = level;
    }
    test::WriteFile(level / "trigger" / "bottom.txt", "bottom");
    const auto reference = walk(dir.str(), opts(1));
    int moves = 0;
    TFolderWalkOptions options = opts(1, 4);
    options.beforeEnter = [&](int, std::string_view name) {
        // Only the first entry into "trigger" moves the subtree, into the folder that holds
        // secret.txt, so the way back up through ".." leads there.
        if (name == "trigger" && moves++ == 0) fs::rename(split, elsewhere / "moved");
    };
    const auto scan = walk(dir.str(), options);
    EXPECT_EQ(moves, 1);
    // Every folder was read through a descriptor of the folder itself, wherever it went.
    expectSameNodes(*reference, *scan);
    for (size_t i = 0; i < scan->FFileList.size(); ++i)
        EXPECT_NE(scan->FFileList[i]->Name(), "secret.txt");
    // The move leaves no folder counted as read incompletely.
    EXPECT_EQ(scan->FIncompleteFolders, 0);
}

TEST(FolderWalk, MountPathsFromMountinfoAreUnescaped) {
    // Mountinfo writes a space as \040, a tab as \011 and a backslash as \134; "\09" is not three
    // octal digits and is kept as it is.
    EXPECT_EQ(walk::UnescapeMountPath("/mnt/a\\040b"), "/mnt/a b");
    EXPECT_EQ(walk::UnescapeMountPath("/tab\\011x/back\\134slash"), "/tab\tx/back\\slash");
    EXPECT_EQ(walk::UnescapeMountPath("/odd\\09"), "/odd\\09");
}

} // namespace
} // namespace duskmap
